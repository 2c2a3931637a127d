/* Signals: numbers now; sets, queues and delivery come with the tasks. */
#pragma once

#include <uapi/asm-generic/signal.h>
