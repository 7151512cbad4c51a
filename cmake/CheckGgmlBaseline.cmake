# cmake -DOBJDUMP=... -DARCHIVES="a.a;b.a" -DNO_INITIALIZERS="a.a" -P CheckGgmlBaseline.cmake
# Fails when an archive holds an instruction beyond the portable baseline (AVX-512 with its opmask
# registers, AVX-VNNI, AMX), or when an archive in NO_INITIALIZERS has code that runs when the program
# loads: the start-up processor check must run before any ggml code built for the baseline does.
cmake_minimum_required(VERSION 3.25)
foreach(archive IN LISTS ARCHIVES)
  if(NOT EXISTS "${archive}")
    message(FATAL_ERROR "missing ${archive}: build the targets that link whisper first")
  endif()
  execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn "${archive}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${archive}")
  endif()
  string(REGEX MATCH "\t[a-z][^\n]*(%zmm[0-9]|%[xy]mm(1[6-9]|2[0-9]|3[01])|%k[0-7][,)}\n]|tileloadd|ldtilecfg|tdpb[a-z]*|{vex} *vpdp)"
         beyond "${listing}")
  if(beyond)
    message(FATAL_ERROR "${archive} holds an instruction beyond the baseline:\n${beyond}")
  endif()
  if(archive IN_LIST NO_INITIALIZERS)
    execute_process(COMMAND "${OBJDUMP}" -h "${archive}" OUTPUT_VARIABLE sections)
    if(sections MATCHES "\\.(init_array|ctors)")
      message(FATAL_ERROR "${archive} has static initializers: its code would run before the processor check")
    endif()
  endif()
  message(STATUS "${archive}: within the baseline")
endforeach()
