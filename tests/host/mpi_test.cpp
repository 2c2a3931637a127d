/* Multi-precision integers against python3's arbitrary-precision pow, computed at test time. */
#include "tool_streams.h"
#include <vtest.h>
#include <vemro/err.h>
#include <vemro/mpi.h>
#include <vemro/slab.h>

using tool::bytes;

namespace {

/* pow(b, e, m) by python3, as big-endian bytes without leading zeros. */
bytes python_powm(const bytes &b, const bytes &e, const bytes &m)
{
	std::string cmd = "python3 -c 'import sys; b, e, m = (int(x or \"0\", 16) for x in sys.argv[1:]);"
			  " r = pow(b, e, m); sys.stdout.buffer.write(r.to_bytes((r.bit_length() + 7) // 8, \"big\"))' ";
	cmd += "'" + tool::hex(b) + "' '" + tool::hex(e) + "' '" + tool::hex(m) + "'";
	int st = -1;
	bytes out = tool::run(cmd, {}, &st);
	EXPECT_EQ(0, st);
	return out;
}

bytes value_of(MPI a)
{
	unsigned n = mpi_get_size(a), got = 0;
	bytes out(n ? n : 1);
	int sign = 7;
	EXPECT_EQ(0, mpi_read_buffer(a, out.data(), (unsigned)out.size(), &got, &sign));
	EXPECT_EQ(0, sign);
	out.resize(got);
	return out;
}

bytes bits(tool::rng &r, size_t nbits, bool odd)
{
	bytes b((nbits + 7) / 8);
	for (auto &c : b)
		c = (unsigned char)r.next();
	b[0] |= 0x80; /* exactly nbits long */
	if (odd)
		b.back() |= 1;
	return b;
}

} // namespace

TEST(mpi, powm_matches_python_at_rsa_sizes)
{
	tool::rng r(2048);
	struct {
		size_t mod_bits, exp_bits;
		bool odd;
	} cases[] = {{1024, 1024, true}, {2048, 17, true}, {2048, 2048, true}, {3072, 3072, true},
		     {4096, 4096, true},  {2048, 2048, false}, {521, 300, true}, {64, 64, true}};
	for (auto &c : cases) {
		bytes m = bits(r, c.mod_bits, c.odd), e = bits(r, c.exp_bits, false),
		      b = bits(r, c.mod_bits + 8, false); /* a base above the modulus */
		if (c.exp_bits == 17)
			e = {0x01, 0x00, 0x01};
		MPI mm = mpi_read_raw_data(m.data(), m.size()), me = mpi_read_raw_data(e.data(), e.size()),
		    mb = mpi_read_raw_data(b.data(), b.size()), res = mpi_alloc(0);
		ASSERT_TRUE(mm && me && mb && res);
		ASSERT_EQ(0, mpi_powm(res, mb, me, mm));
		EXPECT_TRUE(value_of(res) == python_powm(b, e, m)) << c.mod_bits << " bits";
		EXPECT_LT(mpi_cmp(res, mm), 0);
		/* The result may be one of the operands. */
		ASSERT_EQ(0, mpi_powm(mb, mb, me, mm));
		EXPECT_EQ(0, mpi_cmp(mb, res));
		mpi_free(mm);
		mpi_free(me);
		mpi_free(mb);
		mpi_free(res);
	}
}

TEST(mpi, edge_values)
{
	const unsigned char seven[] = {7}, zero[] = {0}, one[] = {1}, lead[] = {0, 0, 0x12, 0x34};
	MPI m7 = mpi_read_raw_data(seven, 1), m0 = mpi_read_raw_data(zero, 1), m1 = mpi_read_raw_data(one, 1);
	MPI res = mpi_alloc(4);
	EXPECT_EQ(-EINVAL, mpi_powm(res, m7, m7, m0));
	ASSERT_EQ(0, mpi_powm(res, m7, m0, m7)); /* x^0 = 1 */
	EXPECT_EQ(0, mpi_cmp_ui(res, 1));
	ASSERT_EQ(0, mpi_powm(res, m7, m7, m1)); /* mod 1 = 0 */
	EXPECT_EQ(0, mpi_cmp_ui(res, 0));
	EXPECT_EQ(0u, mpi_get_size(res));
	ASSERT_EQ(0, mpi_powm(res, m0, m7, m7));
	EXPECT_EQ(0, mpi_cmp_ui(res, 0));
	EXPECT_GT(mpi_cmp(m7, m1), 0);
	EXPECT_LT(mpi_cmp_ui(m1, 2), 0);

	/* Leading zeros are dropped on the way in and out. */
	MPI l = mpi_read_raw_data(lead, sizeof(lead));
	EXPECT_EQ(2u, mpi_get_size(l));
	EXPECT_EQ(13u, mpi_get_nbits(l));
	unsigned char buf[2];
	unsigned n = 0;
	EXPECT_EQ(-EOVERFLOW, mpi_read_buffer(l, buf, 1, &n, nullptr));
	EXPECT_EQ(2u, n);
	unsigned char *got = (unsigned char *)mpi_get_buffer(l, &n, nullptr);
	ASSERT_NE(nullptr, got);
	EXPECT_EQ(2u, n);
	EXPECT_EQ(0x12, got[0]);
	EXPECT_EQ(0x34, got[1]);
	kfree(got);
	for (MPI a : {m7, m0, m1, res, l})
		mpi_free(a);
}

TEST(mpi, read_from_buffer_with_a_bit_count)
{
	const unsigned char good[] = {0x00, 0x0d, 0x12, 0x34, 0xff};
	unsigned n = sizeof(good);
	MPI a = mpi_read_from_buffer(good, &n);
	ASSERT_FALSE(IS_ERR_OR_NULL(a));
	EXPECT_EQ(4u, n);
	EXPECT_EQ(0, mpi_cmp_ui(a, 0x1234));
	mpi_free(a);

	const unsigned char short_body[] = {0x00, 0x20, 0x12, 0x34};
	n = sizeof(short_body);
	EXPECT_TRUE(IS_ERR(mpi_read_from_buffer(short_body, &n)));
	n = 1;
	EXPECT_TRUE(IS_ERR(mpi_read_from_buffer(good, &n)));
	/* More than 16384 bits is refused. */
	bytes big(2 + 2049, 0xff);
	big[0] = 0x40;
	big[1] = 0x01;
	n = (unsigned)big.size();
	EXPECT_EQ(-EINVAL, PTR_ERR(mpi_read_from_buffer(big.data(), &n)));
}
