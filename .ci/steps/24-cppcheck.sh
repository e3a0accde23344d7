# SPDX-License-Identifier: MIT
# cppcheck: the store, the demo, kvs_keys and wordfreq, and the header alone as C
cppcheck_cxx=(cppcheck --quiet --error-exitcode=1 --inline-suppr
  --enable=warning,style,performance,portability --std=c++20 --language=c++ -I store)
in_background store "${cppcheck_cxx[@]}" store demo
in_background kvs_keys "${cppcheck_cxx[@]}" tools/kvs_keys.cpp
in_background wordfreq cppcheck --quiet --error-exitcode=1 --inline-suppr \
  --enable=warning,style,performance,portability --std=c11 --language=c -I store examples/wordfreq.c
# The header alone, as C: it uses none of its own struct members.
in_background header cppcheck --quiet --error-exitcode=1 --enable=warning,style,portability \
  --std=c11 --language=c --suppress=unusedStructMember store/kvs_hash.h
wait_all
