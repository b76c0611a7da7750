#!/usr/bin/env bash
# Fails when a parameterised test prints its parameter as raw memory ("GetParam() = 56-byte
# object <8C-40 ...>"): each parameter type needs a PrintTo, so that a failure names its case.
status=0
for program in "$@"; do
    listing="$("$program" --gtest_list_tests 2>/dev/null)" || { echo "cannot list $program"; status=1; continue; }
    raw="$(grep -E 'GetParam\(\) = [0-9]+-byte object' <<<"$listing")"
    if [ -n "$raw" ]; then
        echo "$(basename "$program"): parameters without a printer:"
        head -3 <<<"$raw"
        status=1
    fi
done
exit $status
