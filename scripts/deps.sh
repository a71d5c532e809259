#!/usr/bin/env bash
# Installs the build and test tools when they are missing (Debian packages).
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v ninja >/dev/null || need+=(ninja-build)
command -v python3 >/dev/null || need+=(python3)
command -v clang++ >/dev/null || need+=(clang)
command -v clang-format >/dev/null || need+=(clang-format)
command -v run-clang-tidy >/dev/null || need+=(clang-tidy)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/zlib.h ] || need+=(zlib1g-dev)
command -v rsvg-convert >/dev/null || need+=(librsvg2-bin)  # renders the dot plot in its test
command -v snakemake >/dev/null || need+=(snakemake)  # the workflow's end-to-end test
# Tests: BioPython reads the blast6 and MAF outputs; the compressors make the inputs the reader refuses.
[ -d /usr/lib/python3/dist-packages/Bio ] || need+=(python3-biopython)
command -v xz >/dev/null || need+=(xz-utils)
command -v bzip2 >/dev/null || need+=(bzip2)
command -v zstd >/dev/null || need+=(zstd)
# Two complete H. pylori genomes, whose PSL lines a test checks for consistency.
[ -f /usr/share/doc/ragout/examples/H.Pylori/references/G27.fasta.gz ] || need+=(ragout-examples)
if [ ${#need[@]} -gt 0 ]; then
    echo "installing: ${need[*]}"
    if [ "$(id -u)" = 0 ]; then
        apt-get update -qq && apt-get install -y -qq "${need[@]}"
    else
        sudo apt-get update -qq && sudo apt-get install -y -qq "${need[@]}"
    fi
fi
