# Sourced by the test scripts: builds the suite with AddressSanitizer and
# UBSan in build-asan/ and sets the sanitizers' options for the tests that
# follow. Leaks of the libraries below us are suppressed in
# tests/sanitizer/lsan.supp.
scripts/checked-builds.sh asan
export ASAN_OPTIONS="detect_leaks=1:print_stacktrace=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
