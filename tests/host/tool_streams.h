/*
 * Host tests only: streams made by the real command-line tools at test
 * time, and test data of a few kinds. Include before <vtest.h>.
 */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <unistd.h>

namespace tool {

using bytes = std::vector<unsigned char>;

/* Runs `cmd` with `in` on its standard input; its standard output, or empty on failure. */
inline bytes run(const std::string &cmd, const bytes &in, int *status = nullptr)
{
	char in_path[] = "/tmp/vemro-tool-in-XXXXXX";
	int fd = mkstemp(in_path);
	if (fd < 0)
		return {};
	size_t done = 0;
	while (done < in.size()) {
		ssize_t n = write(fd, in.data() + done, in.size() - done);
		if (n <= 0)
			break;
		done += n;
	}
	close(fd);
	std::string full = cmd + " < " + in_path;
	FILE *p = popen(full.c_str(), "r");
	bytes out;
	if (p) {
		unsigned char buf[65536];
		size_t n;
		while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
			out.insert(out.end(), buf, buf + n);
		int st = pclose(p);
		if (status)
			*status = st;
	}
	unlink(in_path);
	return out;
}

/* A deterministic generator, so failures repeat. */
struct rng {
	unsigned long long s;
	explicit rng(unsigned long long seed) : s(seed * 0x9e3779b97f4a7c15ULL + 1) {}
	unsigned long long next()
	{
		s ^= s << 13;
		s ^= s >> 7;
		s ^= s << 17;
		return s;
	}
};

/* Lines of words and numbers: compresses well. */
inline bytes text(size_t n, unsigned seed = 1)
{
	static const char *words[] = {"the", "kernel", "maps", "pages", "into", "memory", "and",
				      "unpacks", "its", "initial", "disk", "while", "booting"};
	rng r(seed);
	bytes out;
	while (out.size() < n) {
		std::string w = words[r.next() % 13];
		if (r.next() % 5 == 0)
			w += std::to_string(r.next() % 1000);
		w += r.next() % 9 == 0 ? "\n" : " ";
		out.insert(out.end(), w.begin(), w.end());
	}
	out.resize(n);
	return out;
}

/* Structured binary: records with counters, small fields and runs of zeros. */
inline bytes binary(size_t n, unsigned seed = 2)
{
	rng r(seed);
	bytes out(n);
	for (size_t i = 0; i < n; i++) {
		size_t rec = i / 64, off = i % 64;
		if (off < 8)
			out[i] = (unsigned char)(rec >> (8 * off));
		else if (off < 24)
			out[i] = (unsigned char)(r.next() % 4);
		else if (off < 40)
			out[i] = 0;
		else
			out[i] = (unsigned char)((rec * 7 + off) & 0xff);
	}
	return out;
}

inline bytes noise(size_t n, unsigned seed = 3)
{
	rng r(seed);
	bytes out(n);
	for (auto &b : out)
		b = (unsigned char)r.next();
	return out;
}

inline std::string hex(const bytes &b)
{
	static const char *d = "0123456789abcdef";
	std::string s;
	for (unsigned char c : b) {
		s += d[c >> 4];
		s += d[c & 15];
	}
	return s;
}

} // namespace tool
