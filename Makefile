# The two commands a newcomer runs: `make demo` and `make test`.
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/test
BENCH_DIR := build/bench
DEMO_SCHEMA := tests/schemas/blog.brint

.PHONY: demo test bench install setup

setup:
	@scripts/setup

demo: setup
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRINTDB_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	@scripts/demo $(RELEASE_DIR)/src/brintdb/brintdb $(DEMO_SCHEMA)

test: setup
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRINTDB_SANITIZE=ON -DBRINTDB_WERROR=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)

bench: setup
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRINTDB_TESTS=OFF -DBRINTDB_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	@scripts/bench $(BENCH_DIR)

install: setup
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRINTDB_TESTS=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	cmake --install $(RELEASE_DIR) --prefix $(PREFIX)
