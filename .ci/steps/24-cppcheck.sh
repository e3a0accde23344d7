# SPDX-License-Identifier: MIT
# cppcheck: the store, kvs.hpp (both exceptions modes), the demo, kvs_keys and wordfreq, and the header alone as C
cppcheck_cxx=(cppcheck --quiet --error-exitcode=1 --inline-suppr
  --enable=warning,style,performance,portability --std=c++20 --language=c++ -I store)
in_background store "${cppcheck_cxx[@]}" store demo
# kvs.hpp through the unit that uses all of it.  cppcheck defines no
# __cpp_exceptions of its own: each way is told.
in_background kvs.hpp-exceptions "${cppcheck_cxx[@]}" -D__cpp_exceptions=199711L \
  tests/cpp_compile/use_all.cpp
in_background kvs.hpp-no-exceptions "${cppcheck_cxx[@]}" -U__cpp_exceptions -U_CPPUNWIND \
  tests/cpp_compile/use_all.cpp
in_background kvs_keys "${cppcheck_cxx[@]}" tools/kvs_keys.cpp
in_background kvs "${cppcheck_cxx[@]}" -DKVS_HAVE_JSON tools/kvs.cpp tools/kvs_text.cpp tools/slot_report.cpp
in_background wordfreq cppcheck --quiet --error-exitcode=1 --inline-suppr \
  --enable=warning,style,performance,portability --std=c11 --language=c -I store examples/wordfreq.c
# The header alone, as C: it uses none of its own struct members.
in_background header cppcheck --quiet --error-exitcode=1 --enable=warning,style,portability \
  --std=c11 --language=c --suppress=unusedStructMember store/kvs_hash.h
wait_all
