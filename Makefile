# The README's commands. `make test` is what CI runs on a clean clone.
BUILD ?= build

.PHONY: deps build test run bench clean

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$$(nproc)

run: build
	@echo "Built: $(BUILD)/libvelmo_core.a (the board model). The application comes later."

bench: build
	cmake --build $(BUILD) --target benches
	scripts/run-benches $(BUILD)

clean:
	rm -rf $(BUILD)
