# Two entry points do all the set-up on a fresh machine:
#   make demo   decompose the shipped Mauna Loa CO2 series, print a summary, write PNGs
#   make test   build the module and run the whole test suite
# Both find CPython 3.10, create .venv inside the project, install what is
# needed from the package index and build the module into that environment.

VENV   := .venv
PY     := $(VENV)/bin/python
PIP    := $(PY) -m pip --disable-pip-version-check
# Build tools for --no-build-isolation builds; kept in step with
# [build-system] requires in pyproject.toml. Building in place lets the
# CMake build directory (build/) be reused between runs.
BUILD_DEPS := "scikit-build-core>=0.10" "pybind11>=3.0,<4" cmake ninja

.PHONY: demo test bench build clean

$(VENV)/.ready: pyproject.toml
	@test -x $(PY) || { py="$$(tools/find-python310)" && "$$py" -m venv $(VENV); }
	$(PIP) install -q --upgrade pip
	$(PIP) install -q $(BUILD_DEPS)
	touch $@

# Target-specific EXTRAS reach the build prerequisite, so each entry point
# builds once with just the extras it needs.
EXTRAS ?= test
demo:  EXTRAS := demo
bench: EXTRAS := bench,demo

build: $(VENV)/.ready
	$(PIP) install -q --no-build-isolation ".[$(EXTRAS)]"

test: build
	$(PY) -m pytest -q

demo: build
	$(PY) examples/demo.py

bench: build
	$(PY) bench/bench_kernels.py

clean:
	rm -rf build $(VENV) examples/output
