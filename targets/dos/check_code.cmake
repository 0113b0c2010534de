# Fails when the program's code holds an instruction that a 386 lacks
# (cmov, SSE, MMX, the 486 and later additions), or an x87 instruction: the
# program runs on a 386 without a math coprocessor.
# cmake -DELF=x.ELF -DOBJDUMP=objdump -P check_code.cmake
execute_process(COMMAND ${OBJDUMP} -d -m i8086 -j .text ${ELF}
  OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "\t(cmov[a-z]*|f?cmov[a-z]*|[a-z]*xmm[0-9]*|%mm[0-7]|%ymm[0-9]*|bswap|cmpxchg[a-z0-9]*|xadd|cpuid|rdtsc|rdmsr|wrmsr|invd|wbinvd|invlpg|f[u]?comip?|sysenter|syscall|popcnt|movbe|lzcnt|tzcnt|ud2)[ \t\n]"
  bad "${listing}")
string(REGEX MATCHALL "\n[ ]+[0-9a-f]+:\t[0-9a-f ]+\t(f[a-z0-9]+)[ \n]" x87 "${listing}")
list(LENGTH x87 x87_count)
string(REGEX MATCHALL "%xmm[0-9]+" xmm "${listing}")
list(APPEND bad ${xmm})
if(bad)
  list(TRANSFORM bad STRIP)
  list(REMOVE_DUPLICATES bad)
  message(FATAL_ERROR "${ELF}: instructions a 386 does not have: ${bad}")
endif()
if(x87_count GREATER 0)
  message(FATAL_ERROR "${ELF}: ${x87_count} x87 instructions: the program must run without a math coprocessor")
endif()
message(STATUS "${ELF}: 386 instructions only, no x87 instructions")
