# Sourced by the benchmark scripts: require_optimised_build <build dir> exits unless that build is
# optimised and unsanitised, so no figure is ever taken from code built for debugging.
require_optimised_build() {
    local build="$1" cache="$1/CMakeCache.txt" type sanitize
    if [[ ! -f "$cache" ]]; then
        echo "benchmarks: no build in $build; build the release preset first (make bench)" >&2
        exit 1
    fi
    type="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$cache")"
    sanitize="$(sed -n 's/^KAVREL_SANITIZE:[A-Z]*=//p' "$cache")"
    if [[ ! "$type" =~ ^(Release|RelWithDebInfo|MinSizeRel)$ || "$sanitize" =~ ^(ON|1|TRUE|YES)$ ]]; then
        echo "benchmarks: $build is not an optimised build (CMAKE_BUILD_TYPE=${type:-none}," \
             "KAVREL_SANITIZE=${sanitize:-OFF}); benchmarks time only the release preset" \
             "(make bench, or cmake --preset release)" >&2
        exit 1
    fi
}
