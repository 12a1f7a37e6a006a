# Sourced by scripts/run, scripts/bench and scripts/test (not a command).
# The Release build without sanitizers lives in build/release: the program
# that scripts/run starts, the benchmarks and the Release test pass are all
# built there with the same flags, so the tests check the code that users run
# and each object file is compiled once for all three.

# vz_configure_release <root>: configures build/release; prints its path.
vz_configure_release() {
  local build="$1/build/release"
  cmake -S "$1" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DVZ_SANITIZE=OFF -DVZ_WERROR=OFF -DVZ_BUILD_TESTS=ON -DVZ_BUILD_BENCH=ON >/dev/null
  echo "$build"
}
