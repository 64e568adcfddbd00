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

# Without a display the app runs on a virtual one (nothing to see, but it runs).
run: build
	@if [ -n "$$DISPLAY" ] || [ -n "$$WAYLAND_DISPLAY" ]; then $(BUILD)/velmo; else xvfb-run -a $(BUILD)/velmo; fi

bench: build
	cmake --build $(BUILD) --target benches
	scripts/run-benches $(BUILD)

clean:
	rm -rf $(BUILD)
