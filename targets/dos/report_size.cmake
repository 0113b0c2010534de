# Prints the size of a .COM program and how its 64 KB segment is used.
# cmake -DCOM=x.COM -DELF=x.ELF -DNM=nm -P report_size.cmake
file(SIZE ${COM} com_size)
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "([0-9a-f]+) [A-Za-z] _end\n" m "${symbols}")
math(EXPR end "0x${CMAKE_MATCH_1}")
set(stack_size 8192)  # DOS_STACK_SIZE
math(EXPR heap_limit "65536 - ${stack_size}")
math(EXPR heap "${heap_limit} - ${end}")
math(EXPR image_end "256 + ${com_size}")
get_filename_component(name ${COM} NAME)
message(STATUS "${name}: ${com_size} bytes; of its 64 KB segment: program to ${image_end}, "
  ".bss to ${end}, heap ${heap} bytes, stack ${stack_size} bytes")
if(com_size GREATER 49152 OR heap LESS 4096)
  message(FATAL_ERROR "${name} leaves too little room in its 64 KB segment")
endif()
