# galvorenthimbrax_opens_with_endbr(VAR OBJDUMP PROGRAM): VAR is true when PROGRAM's main opens
# with an end-branch instruction (endbr64 or endbr32), as -fcf-protection puts there.
function(galvorenthimbrax_opens_with_endbr var objdump program)
  execute_process(COMMAND ${objdump} -d --disassemble=main ${program}
    OUTPUT_VARIABLE main COMMAND_ERROR_IS_FATAL ANY)
  set(opens OFF)
  if(main MATCHES "<main>:\n[^\n]*endbr(64|32)")
    set(opens ON)
  endif()
  set(${var} ${opens} PARENT_SCOPE)
endfunction()
