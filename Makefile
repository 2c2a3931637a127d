# Thin front end over CMake/Ninja. `make run` boots the image, `make test` runs every test.
BUILD   ?= build
APPEND  ?= earlyprintk=serial,ttyS0,115200
MACHINE ?= q35
CPU     ?= max
TIMEOUT ?= 120

.PHONY: all kernel run test setup bench clean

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

test: setup $(BUILD)/build.ninja $(BUILD)/fuzz/build.ninja $(BUILD)/bench/build.ninja
	cmake --build $(BUILD)
	cmake --build $(BUILD)/fuzz
	@# The benchmarks are only built here, so that they keep building.
	cmake --build $(BUILD)/bench
	python3 scripts/run-tests.py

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
