# Fails when the machine code of FILE holds a fused multiply-add. Results
# follow the written formulas bit for bit, in every build and on every CPU the
# runtime dispatch picks: a fused a*b + c rounds once where the formula rounds
# twice. -ffp-contract=off keeps the compiler from fusing, but a flag or
# compiler change (or an intrinsic) could bring them back unseen.
#   cmake -DOBJDUMP=objdump -DFILE=<object or library> -P no_fused_multiply_add.cmake
execute_process(COMMAND ${OBJDUMP} -d -C --no-show-raw-insn ${FILE}
                OUTPUT_VARIABLE listing RESULT_VARIABLE failed ERROR_VARIABLE why)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} could not read ${FILE}: ${why}")
endif()
# x86 FMA3 (vfmadd231sd, vfnmsub132pd, vfmaddsub213pd, ...) and FMA4
# (vfmaddsd); AArch64 scalar fmadd/fmsub/fnmadd/fnmsub and vector fmla/fmls.
set(fused "\t(vfn?m(add|sub)(sub|add)?(132|213|231)?[ps][sd]|fn?m(add|sub)|fml[as]) ")
string(REGEX MATCH "${fused}" any "${listing}")
if(NOT any)
  message(STATUS "${FILE}: no fused multiply-add")
  return()
endif()
# Name the functions that hold them.
set(function "")
set(found "")
set(count 0)
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-f]+ <(.*)>:$")
    set(function "${CMAKE_MATCH_1}")
  elseif(line MATCHES "${fused}")
    math(EXPR count "${count} + 1")
    if(count LESS_EQUAL 10)
      string(REGEX REPLACE "^ *[0-9a-f]+:\t" "" insn "${line}")
      string(APPEND found "\n  ${function}: ${insn}")
    endif()
  endif()
endforeach()
if(count GREATER 0)
  message(FATAL_ERROR "${FILE}: ${count} fused multiply-add instructions, first in:${found}")
endif()
