/* How far a page migration may block. */
#pragma once

enum migrate_mode {
	MIGRATE_ASYNC = 0,	  /* never sleeps on a page lock or waits for write-back */
	MIGRATE_SYNC_LIGHT = 1,	  /* may sleep on locks; no write-back waits */
	MIGRATE_SYNC = 2,	  /* may sleep on everything, writes dirty file pages out */
	MIGRATE_SYNC_NO_COPY = 3, /* as MIGRATE_SYNC, moving the page state only */
};
