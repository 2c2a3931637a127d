/*
 * Interrupt domains over the kernel's own descriptors on the host: where
 * each kind of domain keeps a mapping (linear map, tree, direct), the
 * translation of specifiers and their trigger types, domain names and
 * lookup by firmware node, and hierarchies that activate, push and pop
 * levels without losing their reverse maps.
 */
#include <gtest/gtest.h>
#include <string>
#include "host_names.h"
#include "warn_hook.h"
#include "shim/printk_shim.h"
#include "host_hooks.h"
#include <vemro/irqdesc.h>
#include <vemro/irqdomain.h>
#include <vemro/errno.h>
#include <vemro/radix-tree.h>

namespace {

void irq_core_startup()
{
	static bool done;

	if (!done) {
		vemro_host_percpu_startup();
		/* The descriptors and the domains' reverse maps live in radix trees. */
		if (!radix_tree_node_cachep)
			radix_tree_init();
		early_irq_init();
		done = true;
	}
}

bool logged(const char *text)
{
	return std::string(vemro_host_printk_log()).find(text) != std::string::npos;
}

struct irq_chip host_chip = { .name = "host-chip" };

int map_ok(struct irq_domain *d, unsigned int virq, irq_hw_number_t hw)
{
	irq_set_chip_and_handler(virq, &host_chip, handle_simple_irq);
	return 0;
}

/* Refuses hardware number 1 quietly and 2 loudly. */
int map_picky(struct irq_domain *d, unsigned int virq, irq_hw_number_t hw)
{
	if (hw == 1)
		return -EPERM;
	if (hw == 2)
		return -ENODEV;
	return map_ok(d, virq, hw);
}

const struct irq_domain_ops map_ops = { .map = map_ok };
const struct irq_domain_ops picky_ops = { .map = map_picky };
const struct irq_domain_ops twocell_ops = { .map = map_ok, .translate = irq_domain_translate_twocell };

unsigned int active_irqs()
{
	unsigned int n = 0, irq;

	for_each_active_irq(irq)
		n++;
	return n;
}

bool in_linear_map(struct irq_domain *d, irq_hw_number_t hw, unsigned int virq)
{
	return hw < d->revmap_size && d->linear_revmap[hw] == virq;
}

bool in_tree(struct irq_domain *d, irq_hw_number_t hw, unsigned int virq)
{
	auto *data = (struct irq_data *)radix_tree_lookup(&d->revmap_tree, hw);
	return data && data->irq == virq;
}

} // namespace

TEST(IrqDomain, MappingsLiveInTheLinearMapOrTheTree)
{
	irq_core_startup();
	enum kind { LINEAR, TREE };
	static const struct {
		enum kind kind;
		irq_hw_number_t hw;
		bool linear;
	} cases[] = {
		{LINEAR, 0, true},
		{LINEAR, 7, true},
		{TREE, 0, false},
		{TREE, 5, false},
		{TREE, 1UL << 40, false},
	};
	for (const auto &c : cases) {
		struct irq_domain *d = c.kind == LINEAR ? irq_domain_add_linear(nullptr, 8, &map_ops, nullptr)
							: irq_domain_create_tree(nullptr, &map_ops, nullptr);
		ASSERT_NE(nullptr, d);
		unsigned int virq = irq_create_mapping(d, c.hw);
		ASSERT_NE(0u, virq) << c.hw;
		EXPECT_EQ(virq, irq_find_mapping(d, c.hw)) << c.hw;
		EXPECT_EQ(c.linear, in_linear_map(d, c.hw, virq)) << c.hw;
		EXPECT_EQ(!c.linear, in_tree(d, c.hw, virq)) << c.hw;
		EXPECT_EQ(1u, d->mapcount);
		EXPECT_EQ(virq, irq_create_mapping(d, c.hw)) << "mapped once";
		EXPECT_EQ(1u, d->mapcount);
		EXPECT_EQ(0u, irq_find_mapping(d, c.hw + 1)) << c.hw;
		/* The number is requestable once mapped, and both go again together. */
		EXPECT_FALSE(irq_settings_test(irq_to_desc(virq), IRQ_NOREQUEST));
		irq_dispose_mapping(virq);
		EXPECT_EQ(0u, irq_find_mapping(d, c.hw));
		EXPECT_FALSE(in_linear_map(d, c.hw, virq) || in_tree(d, c.hw, virq));
		EXPECT_EQ(0u, d->mapcount);
		EXPECT_EQ(nullptr, irq_to_desc(virq));
		irq_domain_remove(d);
	}
}

TEST(IrqDomain, NumbersFollowHardwareNumbersWhereTheyAreFree)
{
	irq_core_startup();
	struct irq_domain *d = irq_domain_create_tree(nullptr, &map_ops, nullptr);
	ASSERT_NE(nullptr, d);
	unsigned int a = irq_create_mapping(d, 40);
	EXPECT_EQ(40u, a);
	/* Taken: the next free number above the hint. */
	struct irq_domain *e = irq_domain_create_tree(nullptr, &map_ops, nullptr);
	unsigned int b = irq_create_mapping(e, 40);
	EXPECT_EQ(41u, b);
	/* A hint at nr_irqs starts the search at 1. */
	int c = irq_domain_alloc_descs(-1, 1, nr_irqs, 0, nullptr);
	EXPECT_EQ(1, c);
	irq_free_desc((unsigned int)c);
	irq_dispose_mapping(a);
	irq_dispose_mapping(b);
	irq_domain_remove(d);
	irq_domain_remove(e);
}

TEST(IrqDomain, AssociationRefusals)
{
	irq_core_startup();
	struct irq_domain *d = irq_domain_add_linear(nullptr, 4, &picky_ops, nullptr);
	ASSERT_NE(nullptr, d);
	static const struct {
		irq_hw_number_t hw;
		int expect;
		const char *warning, *log;
	} cases[] = {
		{4, -EINVAL, "error: hwirq 0x4 is too large for ", nullptr},
		{1, -EPERM, nullptr, nullptr},
		{2, -ENODEV, nullptr, "didn't like hwirq-0x2 to VIRQ"},
		{3, 0, nullptr, nullptr},
	};
	for (const auto &c : cases) {
		int virq = irq_alloc_desc_from(1, 0);
		ASSERT_GT(virq, 0);
		size_t warnings = c.warning ? host_warn_count_prefix(c.warning) : 0;
		vemro_host_printk_clear();
		EXPECT_EQ(c.expect, irq_domain_associate(d, (unsigned int)virq, c.hw)) << c.hw;
		if (c.warning) {
			EXPECT_EQ(warnings + 1, host_warn_count_prefix(c.warning)) << c.hw;
		}
		if (c.log) {
			EXPECT_TRUE(logged(c.log)) << c.hw;
		} else {
			EXPECT_FALSE(logged("didn't like")) << c.hw << " is refused quietly";
		}
		struct irq_data *data = irq_get_irq_data((unsigned int)virq);
		EXPECT_EQ(c.expect ? nullptr : d, data->domain) << c.hw;
		EXPECT_EQ(c.expect ? 0u : (unsigned int)virq, irq_find_mapping(d, c.hw < 4 ? c.hw : 0)) << c.hw;
		if (!c.expect) {
			size_t again = host_warn_count_prefix("error: virq");
			EXPECT_EQ(-EINVAL, irq_domain_associate(d, (unsigned int)virq, 0)) << "already associated";
			EXPECT_EQ(again + 1, host_warn_count_prefix("error: virq"));
			irq_dispose_mapping((unsigned int)virq);
		} else {
			irq_free_desc((unsigned int)virq);
		}
	}
	/* A failing map frees the number it took. */
	unsigned int before = active_irqs();
	EXPECT_EQ(0u, irq_create_mapping(d, 2));
	EXPECT_EQ(before, active_irqs());
	irq_domain_remove(d);
}

TEST(IrqDomain, DirectMappingsBelowTheirLimit)
{
	irq_core_startup();
	struct irq_domain *d = __irq_domain_add(nullptr, 0, ~0UL, 200, &map_ops, nullptr);
	ASSERT_NE(nullptr, d);
	unsigned int virq = irq_create_direct_mapping(d);
	ASSERT_NE(0u, virq);
	EXPECT_EQ(virq, irq_get_irq_data(virq)->hwirq);
	EXPECT_EQ(virq, irq_find_mapping(d, virq));
	irq_dispose_mapping(virq);
	EXPECT_EQ(0u, irq_find_mapping(d, virq));
	irq_domain_remove(d);

	/* No number below the limit: the one taken is given back. */
	d = __irq_domain_add(nullptr, 0, ~0UL, 1, &map_ops, nullptr);
	unsigned int before = active_irqs();
	vemro_host_printk_clear();
	EXPECT_EQ(0u, irq_create_direct_mapping(d));
	EXPECT_TRUE(logged("irq: ERROR: no free irqs available below 1 maximum"));
	EXPECT_EQ(before, active_irqs());
	irq_domain_remove(d);
}

TEST(IrqDomain, TranslationOfSpecifierCells)
{
	typedef int (*xlate_fn)(struct irq_domain *, struct device_node *, const u32 *, unsigned int,
				unsigned long *, unsigned int *);
	static const struct {
		xlate_fn fn;
		unsigned int cells;
		int ret;
		unsigned long hw;
		unsigned int type;
	} cases[] = {
		{irq_domain_xlate_onecell, 0, -EINVAL, 0, 0},
		{irq_domain_xlate_onecell, 2, 0, 9, IRQ_TYPE_NONE},
		{irq_domain_xlate_onetwocell, 0, -EINVAL, 0, 0},
		{irq_domain_xlate_onetwocell, 1, 0, 9, IRQ_TYPE_NONE},
		{irq_domain_xlate_onetwocell, 2, 0, 9, 0x4},
		{irq_domain_xlate_twocell, 1, -EINVAL, 0, 0},
		{irq_domain_xlate_twocell, 2, 0, 9, 0x4},
	};
	const u32 spec[] = {9, 0x14};
	for (const auto &c : cases) {
		unsigned long hw = 0;
		unsigned int type = 0;
		EXPECT_EQ(c.ret, c.fn(nullptr, nullptr, spec, c.cells, &hw, &type)) << c.cells;
		if (!c.ret) {
			EXPECT_EQ(c.hw, hw);
			EXPECT_EQ(c.type, type);
		}
	}
	struct irq_fwspec fw = {nullptr, 1, {9, 0x14}};
	unsigned long hw = 0;
	unsigned int type = 0;
	EXPECT_EQ(-EINVAL, irq_domain_translate_twocell(nullptr, &fw, &hw, &type));
	fw.param_count = 2;
	EXPECT_EQ(0, irq_domain_translate_twocell(nullptr, &fw, &hw, &type));
	EXPECT_EQ(9ul, hw);
	EXPECT_EQ(0x4u, type);
}

TEST(IrqDomain, SpecifierMappingsAndTheirTriggerTypes)
{
	irq_core_startup();
	struct fwnode_handle *fn = irq_domain_alloc_named_fwnode("host-spec");
	ASSERT_NE(nullptr, fn);
	struct irq_domain *d = irq_domain_create_linear(fn, 16, &twocell_ops, nullptr);
	ASSERT_NE(nullptr, d);
	auto map = [&](u32 hw, u32 type) {
		struct irq_fwspec fw = {fn, 2, {hw, type}};
		return irq_create_fwspec_mapping(&fw);
	};
	auto type_of = [](unsigned int virq) { return irqd_get_trigger_type(irq_get_irq_data(virq)); };

	unsigned int virq = map(3, IRQ_TYPE_LEVEL_HIGH);
	ASSERT_NE(0u, virq);
	EXPECT_EQ((u32)IRQ_TYPE_LEVEL_HIGH, type_of(virq));
	EXPECT_TRUE(irqd_test(irq_get_irq_data(virq), IRQD_DEFAULT_TRIGGER_SET));
	static const struct {
		u32 type;
		bool same;
	} again[] = {
		{IRQ_TYPE_LEVEL_HIGH, true},
		{IRQ_TYPE_NONE, true},
		{IRQ_TYPE_EDGE_RISING, false},
	};
	for (const auto &a : again) {
		vemro_host_printk_clear();
		EXPECT_EQ(a.same ? virq : 0u, map(3, a.type)) << a.type;
		EXPECT_EQ(!a.same, logged("irq: type mismatch, failed to map hwirq-3 for host-spec!")) << a.type;
		EXPECT_EQ((u32)IRQ_TYPE_LEVEL_HIGH, type_of(virq));
	}

	/* A mapping without a type takes the first one asked for. */
	unsigned int plain = irq_create_mapping(d, 5);
	ASSERT_NE(0u, plain);
	EXPECT_EQ((u32)IRQ_TYPE_NONE, type_of(plain));
	EXPECT_EQ(plain, map(5, IRQ_TYPE_EDGE_FALLING));
	EXPECT_EQ((u32)IRQ_TYPE_EDGE_FALLING, type_of(plain));

	/* A node that no domain serves maps nothing. */
	struct fwnode_handle *other = irq_domain_alloc_named_fwnode("host-nobody");
	struct irq_fwspec fw = {other, 2, {3, 4}};
	vemro_host_printk_clear();
	EXPECT_EQ(0u, irq_create_fwspec_mapping(&fw));
	EXPECT_TRUE(logged("irq: no irq domain found for "));

	irq_dispose_mapping(virq);
	irq_dispose_mapping(plain);
	irq_domain_remove(d);
	irq_domain_free_fwnode(fn);
	irq_domain_free_fwnode(other);
}

TEST(IrqDomain, NamesTokensAndLookupByNode)
{
	irq_core_startup();
	struct irq_domain *u1 = irq_domain_create_tree(nullptr, &map_ops, nullptr);
	struct irq_domain *u2 = irq_domain_create_tree(nullptr, &map_ops, nullptr);
	ASSERT_TRUE(u1 && u2);
	std::string n1 = u1->name, n2 = u2->name;
	ASSERT_EQ(0u, n1.find("unknown-")) << n1;
	ASSERT_EQ(0u, n2.find("unknown-")) << n2;
	EXPECT_EQ(std::stoi(n1.substr(8)) + 1, std::stoi(n2.substr(8)));

	struct fwnode_handle *fn = __irq_domain_alloc_fwnode(IRQCHIP_FWNODE_NAMED_ID, 7, "host-node", nullptr);
	ASSERT_NE(nullptr, fn);
	struct irq_domain *older = irq_domain_create_tree(fn, &map_ops, nullptr);
	struct irq_domain *newer = irq_domain_create_tree(fn, &map_ops, nullptr);
	ASSERT_TRUE(older && newer);
	EXPECT_STREQ("host-node-7", older->name);
	EXPECT_NE(older->name, ((struct irqchip_fwid *)fn)->name) << "a copy the domain owns";

	struct irq_fwspec spec = {fn, 0, {}};
	EXPECT_EQ(newer, irq_find_matching_fwspec(&spec, DOMAIN_BUS_ANY)) << "the newest wins";
	EXPECT_EQ(nullptr, irq_find_matching_fwspec(&spec, DOMAIN_BUS_PCI_MSI));
	irq_domain_update_bus_token(older, DOMAIN_BUS_PCI_MSI);
	EXPECT_STREQ("host-node-7-3", older->name);
	irq_domain_update_bus_token(older, DOMAIN_BUS_PCI_MSI);
	EXPECT_STREQ("host-node-7-3", older->name) << "the same token again changes nothing";
	EXPECT_EQ(older, irq_find_matching_fwspec(&spec, DOMAIN_BUS_PCI_MSI));
	EXPECT_EQ(newer, irq_find_matching_fwspec(&spec, DOMAIN_BUS_ANY));
	spec.fwnode = nullptr;
	EXPECT_EQ(nullptr, irq_find_matching_fwspec(&spec, DOMAIN_BUS_ANY));

	irq_domain_remove(newer);
	irq_domain_remove(older);
	irq_domain_remove(u2);
	irq_domain_remove(u1);
	irq_domain_free_fwnode(fn);
}

namespace {

/* A three-level stack whose levels log their calls and fail on request. */
std::string calls;
int fail_activate_level = -1, fail_alloc_level = -1;

int level_of(struct irq_domain *d)
{
	return (int)(unsigned long)d->host_data;
}

void note(char what, struct irq_domain *d)
{
	calls += what;
	calls += (char)('0' + level_of(d));
}

irq_hw_number_t hw_at(int level, unsigned int virq)
{
	return 1000 * (irq_hw_number_t)level + virq;
}

int stack_alloc(struct irq_domain *d, unsigned int virq, unsigned int nr, void *arg)
{
	note('A', d);
	if (level_of(d) == fail_alloc_level)
		return -ENOSPC;
	if (d->parent) {
		int ret = irq_domain_alloc_irqs_parent(d, virq, nr, arg);
		if (ret)
			return ret;
	}
	for (unsigned int i = 0; i < nr; i++)
		irq_domain_set_hwirq_and_chip(d, virq + i, hw_at(level_of(d), virq + i), &host_chip, nullptr);
	return 0;
}

void stack_free(struct irq_domain *d, unsigned int virq, unsigned int nr)
{
	note('F', d);
	irq_domain_free_irqs_common(d, virq, nr);
}

int stack_activate(struct irq_domain *d, struct irq_data *data, bool reserve)
{
	note('P', d);
	return level_of(d) == fail_activate_level ? -ENOSPC : 0;
}

void stack_deactivate(struct irq_domain *d, struct irq_data *data)
{
	note('D', d);
}

const struct irq_domain_ops stack_ops = {
	.alloc = stack_alloc, .free = stack_free, .activate = stack_activate, .deactivate = stack_deactivate,
};

/* A level pushed under an allocated interrupt fills only its own record. */
int push_alloc(struct irq_domain *d, unsigned int virq, unsigned int nr, void *arg)
{
	note('A', d);
	return irq_domain_set_hwirq_and_chip(d, virq, hw_at(level_of(d), virq), &host_chip, nullptr);
}

void push_free(struct irq_domain *d, unsigned int virq, unsigned int nr)
{
	note('F', d);
	irq_domain_reset_irq_data(irq_domain_get_irq_data(d, virq));
}

const struct irq_domain_ops push_ops = { .alloc = push_alloc, .free = push_free };

/*
 * Levels 0 and 1 keep their maps in trees, level 2 in a linear map;
 * level 3 sits on level 1 and is only pushed.
 */
struct stack {
	struct irq_domain *level[4];
	stack()
	{
		irq_core_startup();
		calls.clear();
		fail_activate_level = fail_alloc_level = -1;
		level[0] = irq_domain_create_hierarchy(nullptr, 0, 0, nullptr, &stack_ops, (void *)0);
		level[1] = irq_domain_create_hierarchy(level[0], 0, 0, nullptr, &stack_ops, (void *)1);
		level[2] = irq_domain_create_hierarchy(level[1], 0, 4096, nullptr, &stack_ops, (void *)2);
		level[3] = irq_domain_create_hierarchy(level[1], 0, 0, nullptr, &push_ops, (void *)3);
	}
	~stack()
	{
		for (int i = 3; i >= 0; i--)
			irq_domain_remove(level[i]);
	}
};

} // namespace

TEST(IrqDomain, ActivationRunsFromTheRootAndUnwindsAFailure)
{
	static const struct {
		int fail;
		int ret;
		const char *calls;
	} cases[] = {
		{-1, 0, "P0P1P2"},
		{0, -ENOSPC, "P0"},
		{1, -ENOSPC, "P0P1D0"},
		{2, -ENOSPC, "P0P1P2D1D0"},
	};
	for (const auto &c : cases) {
		stack s;
		int virq = irq_domain_alloc_irqs(s.level[2], 1, 0, nullptr);
		ASSERT_GT(virq, 0);
		struct irq_data *top = irq_get_irq_data((unsigned int)virq);
		fail_activate_level = c.fail;
		calls.clear();
		EXPECT_EQ(c.ret, irq_domain_activate_irq(top, false)) << c.fail;
		EXPECT_EQ(c.calls, calls) << c.fail;
		EXPECT_EQ(c.ret == 0, irqd_is_activated(top)) << c.fail;
		if (c.ret == 0) {
			calls.clear();
			EXPECT_EQ(0, irq_domain_activate_irq(top, false));
			EXPECT_EQ("", calls) << "activated once";
			irq_domain_deactivate_irq(top);
			EXPECT_EQ("D2D1D0", calls);
			EXPECT_FALSE(irqd_is_activated(top));
		}
		calls.clear();
		irq_domain_free_irqs((unsigned int)virq, 1);
		EXPECT_EQ("F2F1F0", calls) << c.fail;
	}
}

TEST(IrqDomain, FailedAllocationsLeaveWhatTheCallerBrought)
{
	for (int fail : {0, 1, 2}) {
		stack s;
		fail_alloc_level = fail;
		/* Numbers this call takes go back. */
		unsigned int before = active_irqs();
		EXPECT_EQ(-ENOSPC, irq_domain_alloc_irqs(s.level[2], 2, 0, nullptr)) << fail;
		EXPECT_EQ(before, active_irqs()) << fail;
		/* Numbers the caller brought stay, with no level left on them. */
		int base = irq_alloc_descs(-1, 1, 2, 0);
		ASSERT_GT(base, 0);
		EXPECT_EQ(-ENOSPC, __irq_domain_alloc_irqs(s.level[2], base, 2, 0, nullptr, true, nullptr)) << fail;
		for (int i = 0; i < 2; i++) {
			ASSERT_NE(nullptr, irq_to_desc((unsigned int)(base + i))) << fail;
			struct irq_data *d = irq_get_irq_data((unsigned int)(base + i));
			EXPECT_EQ(nullptr, d->domain);
			EXPECT_EQ(nullptr, d->parent_data);
		}
		for (int l = 0; l < 3; l++)
			EXPECT_EQ(0u, s.level[l]->mapcount) << fail;
		irq_free_descs((unsigned int)base, 2);
	}
}

TEST(IrqDomain, HierarchyMapsEveryLevelAndPushPopRestoresThem)
{
	stack s;
	int virq = irq_domain_alloc_irqs(s.level[1], 1, 0, nullptr);
	ASSERT_GT(virq, 0);
	unsigned int irq = (unsigned int)virq;
	EXPECT_EQ("A1A0", calls);
	EXPECT_EQ(irq, irq_find_mapping(s.level[0], hw_at(0, irq)));
	EXPECT_EQ(irq, irq_find_mapping(s.level[1], hw_at(1, irq)));
	struct irq_data *first = irq_get_irq_data(irq);
	struct irq_data saved = *first;
	auto tree_entry = [&](int level) {
		return radix_tree_lookup(&s.level[level]->revmap_tree, hw_at(level, irq));
	};
	EXPECT_EQ(first, tree_entry(1));

	/* Only a domain on the current top may be pushed. */
	EXPECT_EQ(-EINVAL, irq_domain_push_irq(s.level[1], virq, nullptr));
	calls.clear();
	ASSERT_EQ(0, irq_domain_push_irq(s.level[3], virq, nullptr));
	EXPECT_EQ("A3", calls);
	EXPECT_EQ(s.level[3], first->domain);
	ASSERT_NE(nullptr, first->parent_data);
	struct irq_data *moved = first->parent_data;
	EXPECT_EQ(s.level[1], moved->domain);
	EXPECT_EQ(hw_at(1, irq), moved->hwirq);
	EXPECT_EQ(saved.parent_data, moved->parent_data);
	EXPECT_EQ(irq, irq_find_mapping(s.level[3], hw_at(3, irq)));
	/* Level 1's tree entry follows its record into the copy. */
	EXPECT_EQ(moved, tree_entry(1));
	EXPECT_EQ(irq, irq_find_mapping(s.level[1], hw_at(1, irq)));
	EXPECT_EQ(moved, irq_domain_get_irq_data(s.level[1], irq));

	/* A level that is not on top cannot be popped. */
	size_t warnings = host_warn_count();
	EXPECT_EQ(-EINVAL, irq_domain_pop_irq(s.level[1], virq));
	EXPECT_EQ(warnings + 1, host_warn_count());

	calls.clear();
	ASSERT_EQ(0, irq_domain_pop_irq(s.level[3], virq));
	EXPECT_EQ("F3", calls);
	EXPECT_EQ(s.level[1], first->domain);
	EXPECT_EQ(saved.hwirq, first->hwirq);
	EXPECT_EQ(saved.chip, first->chip);
	EXPECT_EQ(saved.parent_data, first->parent_data);
	EXPECT_EQ(first, tree_entry(1));
	EXPECT_EQ(0u, irq_find_mapping(s.level[3], hw_at(3, irq)));
	EXPECT_EQ(irq, irq_find_mapping(s.level[1], hw_at(1, irq)));
	EXPECT_EQ(irq, irq_find_mapping(s.level[0], hw_at(0, irq)));

	calls.clear();
	irq_domain_free_irqs(irq, 1);
	EXPECT_EQ("F1F0", calls);
	EXPECT_EQ(0u, irq_find_mapping(s.level[0], hw_at(0, irq)));
	EXPECT_EQ(0u, irq_find_mapping(s.level[1], hw_at(1, irq)));
	EXPECT_EQ(nullptr, irq_to_desc(irq));
}
