# Velmora: top-level entry points.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build test test-sanitize fuzz fuzz-seeds demo clean windows windows-test

all: build

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer in its own
# build folder; the first finding fails the test that made it.
SANITIZE_DIR ?= build-sanitize
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
  LSAN_OPTIONS=suppressions=$(abspath tests/sanitizer/lsan.supp):print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
test-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DVELMORA_BUILD_BENCH=OFF
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && $(SANITIZER_ENV) QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# libFuzzer targets (clang, ASan + UBSan); run one with its seed corpus, for example
#   build-fuzz/fuzz_xlsx_reader -max_total_time=600 -rss_limit_mb=2048 tests/fuzz/corpus/xlsx_reader
FUZZ_DIR ?= build-fuzz
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=ON \
	  -DVELMORA_BUILD_FUZZ=ON -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_GUI=OFF -DVELMORA_BUILD_BENCH=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS)

# Rewrites the seed corpora under tests/fuzz/corpus from the test fixtures.
fuzz-seeds: fuzz
	$(FUZZ_DIR)/make_fuzz_seeds tests/fuzz/corpus

# Runs the headless command inside examples/ on every sample: the two clean IFC layouts, a
# model exported the way Japanese authoring tools write it (Shift_JIS escapes), the J-LandXML
# and civil workbook samples, the bridge's revision compared with the bridge's run
# (changes.xlsx), and a model with typical mistakes (exit status 1); then exports the code
# data workbook's IDS file for the model's authors into output/.
# Runs of the same second get folders of their own (<YYYYMMDD_HHMMSS>_2 and so on).
CLI = $(abspath $(BUILD_DIR))/velmora-cli
demo: build
	@cd examples && set -e; \
	run() { expected=$$1; shift; echo; echo "=== velmora-cli $$*"; \
	  status=0; "$(CLI)" "$$@" || status=$$?; \
	  if [ $$status -ne $$expected ]; then echo "demo: exit status $$status, expected $$expected"; exit 1; fi; }; \
	run 0 models/bridge_substructure_ifc4.ifc; \
	bridge_run=$$(ls -d output/*/ | LC_ALL=C sort | tail -n 1); \
	run 0 models/earthworks_ifc2x3.ifc; \
	run 0 models/abutment_japanese_export_ifc2x3.ifc; \
	run 0 --type J-LandXML models/earthworks_jlandxml.xml; \
	run 0 --type Excel models/earthworks_quantities.xlsx; \
	run 0 --compare-with "$$bridge_run" models/bridge_substructure_ifc4_rev1.ifc; \
	compared_run=$$(ls -d output/*/ | LC_ALL=C sort | tail -n 1); \
	run 1 models/bridge_with_mistakes.ifc; \
	run 0 --export-ids output/requirements_202504_01.ids; \
	echo; echo "Run folders (log.txt, result.xlsx, result.xml or result.bcf), oldest first:"; \
	for d in $$(ls -d output/*/ | LC_ALL=C sort); do echo "  $$(pwd)/$$d: $$(ls $$d | tr '\n' ' ')"; done; \
	echo "The last one holds the log of the model with mistakes, and its problems for the model's author in result.bcf."; \
	echo "The bridge's revision compared with its first run (設計変更): $$(pwd)/$${compared_run}changes.xlsx"; \
	echo "IDS file for the model's authors: $$(pwd)/output/requirements_202504_01.ids ($$(grep -c 'ifcVersion=' output/requirements_202504_01.ids) entries)"; \
	echo "Open the window on this workspace with: cd examples && ../$(BUILD_DIR)/velmora"

# Windows x64 package, cross-built with MinGW-w64 (installs its tools, builds the libraries
# once into ~/.cache/velmora): dist/velmora-<version>-win64.zip. Not part of make test.
windows:
	bash scripts/build-windows

# The test suites cross-built and run under Wine.
windows-test:
	bash scripts/build-windows test

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR)
