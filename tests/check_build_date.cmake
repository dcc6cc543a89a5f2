# The build date follows SOURCE_DATE_EPOCH, in the "Mmm dd yyyy" form with the day
# padded by a space.  Run with -DSCRIPT=<write_build_info.cmake> -DDIR=<scratch dir>.
foreach(case "1393113600;Feb 23 2014" "1391385600;Feb  3 2014" "1798761599;Dec 31 2026")
    list(GET case 0 epoch)
    list(GET case 1 expected)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
        ${CMAKE_COMMAND} -DOUTPUT=${DIR}/build_info_check.h -DVERSION=0 -P ${SCRIPT}
        RESULT_VARIABLE result)
    file(READ ${DIR}/build_info_check.h content)
    if(NOT result EQUAL 0 OR NOT content MATCHES "\"${expected}\"")
        message(FATAL_ERROR "epoch ${epoch}: expected \"${expected}\", got: ${content}")
    endif()
endforeach()
message(STATUS "build date: ok")
