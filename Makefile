# Thin front end over CMake/Ninja. `make run` boots the image, `make test` runs every test.
BUILD   ?= build
APPEND  ?= earlyprintk=serial,ttyS0,115200 console=ttyS0,115200
MACHINE ?= q35
CPU     ?= max
TIMEOUT ?= 120
SUITES  ?=
# The CPUs this make may use (nproc honours taskset); the fuzz and benchmark
# trees are small and build beside the main tree on a quarter of them.
NPROC   := $(shell nproc)
SIDE_JOBS := $(shell echo $$(( ($(NPROC) + 3) / 4 )))

.PHONY: all kernel run test host-test ktest ktest-suites setup bench clean

all: kernel

setup:
	@sh scripts/setup.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

$(BUILD)/bench/build.ninja:
	cmake -S tests/bench -B $(BUILD)/bench -G Ninja

$(BUILD)/fuzz/build.ninja:
	cmake -S . -B $(BUILD)/fuzz -G Ninja -DVEMRO_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

kernel: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) --target kernimage

run: kernel
	python3 scripts/qemu.py --kernel $(BUILD)/kernimage --machine $(MACHINE) --cpu $(CPU) \
		--append "$(APPEND)" --timeout $(TIMEOUT)

# The three trees build at once, so the long single steps of one (links, the
# image checks) overlap the compiles of the others. The benchmarks are only
# built here, so that they keep building.
test: setup $(BUILD)/build.ninja
	@rc=0; \
	{ $(MAKE) --no-print-directory $(BUILD)/fuzz/build.ninja && \
	  cmake --build $(BUILD)/fuzz -j $(SIDE_JOBS); } & fuzz=$$!; \
	{ $(MAKE) --no-print-directory $(BUILD)/bench/build.ninja && \
	  cmake --build $(BUILD)/bench -j $(SIDE_JOBS); } & bench=$$!; \
	cmake --build $(BUILD) -j $(NPROC) || rc=1; \
	wait $$fuzz || rc=1; \
	wait $$bench || rc=1; \
	exit $$rc
	python3 scripts/run-tests.py

# The edit-test loop: the host tests alone, sharded over the CPUs.
host-test: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) --target host_tests
	python3 scripts/run-tests.py host

# One boot of the image running the in-kernel suites SUITES (a,b or all).
ktest: ktest-suites kernel
	python3 scripts/qemu.py --kernel $(BUILD)/kernimage --machine $(MACHINE) --cpu $(CPU) \
		--append "$(APPEND) ktest=$(SUITES)" --timeout $(TIMEOUT) --ktap --suites "$(SUITES)"

ktest-suites:
	@test -n "$(SUITES)" || { echo "make ktest: name the suites: SUITES=a,b (or SUITES=all)" >&2; exit 2; }

# Benchmarks (not part of the tests): host code against its peers (LZO1X
# against liblzo2, hash-table lookups beside std::unordered_map), XArray
# loads and stores at growing sizes, then guest instructions per operation
# in the image.
bench: setup kernel $(BUILD)/bench/build.ninja
	cmake --build $(BUILD)/bench
	$(BUILD)/bench/lzo_bench
	$(BUILD)/bench/xarray_bench
	$(BUILD)/bench/rhashtable_bench
	python3 scripts/bench.py

clean:
	rm -rf $(BUILD)
