#!/usr/bin/env bash
# Installs the Debian packages that are missing: `deps.sh build` what building tarvik needs (make run),
# `deps.sh test` (the default) that and the tools of the tests, the other builds and the checks (make test).
set -euo pipefail
kind=${1:-test}
case "$kind" in
build | test) ;;
*)
    echo "usage: scripts/deps.sh [build|test]" >&2
    exit 1
    ;;
esac
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v ninja >/dev/null || need+=(ninja-build)
[ -f /usr/include/zlib.h ] || need+=(zlib1g-dev)
if [ "$kind" = test ]; then
    command -v python3 >/dev/null || need+=(python3)
    command -v clang++ >/dev/null || need+=(clang)
    command -v clang-format >/dev/null || need+=(clang-format)
    command -v run-clang-tidy >/dev/null || need+=(clang-tidy)
    [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
    # The dot plot rendered by rsvg-convert, with the font its label widths are measured for.
    command -v rsvg-convert >/dev/null || need+=(librsvg2-bin)
    [ -f /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf ] || need+=(fonts-dejavu-core)
    command -v snakemake >/dev/null || need+=(snakemake) # the workflow's end-to-end test
    # Readers of the formats: BioPython (blast6, MAF, PSL), bedtools (BED), maf-convert of LAST (MAF).
    [ -d /usr/lib/python3/dist-packages/Bio ] || need+=(python3-biopython)
    command -v bedtools >/dev/null || need+=(bedtools)
    command -v maf-convert >/dev/null || need+=(last-align)
    # The dot plot's page, opened in headless Chromium through Selenium.
    command -v chromium >/dev/null || need+=(chromium)
    command -v chromedriver >/dev/null || need+=(chromium-driver)
    [ -d /usr/lib/python3/dist-packages/selenium ] || need+=(python3-selenium)
    # The compressors make the inputs the reader refuses.
    command -v xz >/dev/null || need+=(xz-utils)
    command -v bzip2 >/dev/null || need+=(bzip2)
    command -v zstd >/dev/null || need+=(zstd)
    # Two complete H. pylori genomes, whose PSL lines a test checks for consistency.
    [ -f /usr/share/doc/ragout/examples/H.Pylori/references/G27.fasta.gz ] || need+=(ragout-examples)
fi
if [ ${#need[@]} -gt 0 ]; then
    echo "installing: ${need[*]}"
    if [ "$(id -u)" = 0 ]; then
        apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
    else
        sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
    fi
fi
