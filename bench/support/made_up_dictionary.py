#!/usr/bin/env python3
"""Puts a large made-up dictionary into a settings store file.

    made_up_dictionary.py WORDS STORE

WORDS personal words and WORDS words dealt out to four shared dictionaries,
every fifth of them a personal word again: the terms of
bench/support/made_up_dictionary.hpp, for the benchmarks of the whole
program. WORDS 0 leaves both lists empty.
"""
import json
import sys

CONSONANTS, VOWELS = "bdfgklmnprstvzhjcw", "aeiou"


def term(i):
    digits, out = i * 7919 % (90 ** 3), ""
    for k in range(3 + i % 2):
        syllable = digits % 90 if k < 3 else i % 90
        digits //= 90
        out += CONSONANTS[syllable // 5] + VOWELS[syllable % 5]
    return out[0].upper() + out[1:]


def main():
    words, path = int(sys.argv[1]), sys.argv[2]
    with open(path) as f:
        store = json.load(f)
    settings = store.setdefault("settings", {})
    settings["custom_words"] = [term(i) for i in range(words)]
    shared = [{"id": f"team-{d}", "name": f"Team {d}", "role": "member", "words": []} for d in range(4)]
    for i in range(words):
        shared[i % 4]["words"].append(term(i if i % 5 == 0 else words + i))
    settings["shared_dictionaries"] = shared if words else []
    with open(path, "w") as f:
        json.dump(store, f)


main()
