/* The list checks: every corruption they detect stops the system (here, the test process). */
#include <vtest.h>
#include <vemro/list.h>

namespace {

struct three {
	struct list_head head, a, b;
	three()
	{
		INIT_LIST_HEAD(&head);
		list_add_tail(&a, &head);
		list_add_tail(&b, &head);
	}
};

} // namespace

VTEST(list_checks, valid_operations_pass)
{
	three t;
	list_del(&t.a);
	EXPECT_EQ(LIST_POISON1, t.a.next);
	EXPECT_EQ(LIST_POISON2, t.a.prev);
	EXPECT_EQ(&t.b, t.head.next);
	list_del_init(&t.b);
	EXPECT_TRUE(list_empty(&t.head));
}

VTEST(list_checks, corruption_is_fatal)
{
	EXPECT_DEATH({ three t; t.a.prev = &t.b; list_add(&t.b, &t.head); }, "kernel BUG at");
	EXPECT_DEATH({ three t; t.head.next = &t.b; list_add(&t.b, &t.head); }, "kernel BUG at");
	EXPECT_DEATH({ three t; list_add(&t.a, &t.head); }, "kernel BUG at");
	EXPECT_DEATH({ three t; list_del(&t.a); list_del(&t.a); }, "kernel BUG at");
	EXPECT_DEATH({ three t; t.a.prev = LIST_POISON2; list_del(&t.a); }, "kernel BUG at");
	EXPECT_DEATH({ three t; t.head.next = &t.b; list_del(&t.a); }, "kernel BUG at");
	EXPECT_DEATH({ three t; t.b.prev = &t.head; list_del(&t.a); }, "kernel BUG at");
}
