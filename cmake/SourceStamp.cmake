# cmake -DSOURCE_DIR=<tree> -DOUTPUT_DIR=<build> -P SourceStamp.cmake
# Writes what a build of the tree takes from its source, rewriting a file only when it
# changes (so an unchanged tree repacks nothing):
#   source-date-epoch  the time every file in the data carries: SOURCE_DATE_EPOCH when set,
#                      else the time of the checked-out commit, else 1980-01-01 (a tree that
#                      is not a checkout of its own and has no SOURCE_DATE_EPOCH)
#   source-commit      the checked-out commit, "-modified" after it when tracked files were
#                      changed; "unknown" outside a checkout
set(commit unknown)
set(commit_time)
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE git_result)
  # Only the tree's own checkout counts, not one of a folder above it.
  file(REAL_PATH "${SOURCE_DIR}" source_real)
  if(git_result EQUAL 0 AND top STREQUAL source_real)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} log -1 "--format=%H %ct"
                    OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(head UNIX_COMMAND "${head}")
    list(GET head 0 commit)
    list(GET head 1 commit_time)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes)
    if(NOT changes STREQUAL "")
      string(APPEND commit "-modified")
    endif()
  endif()
endif()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch $ENV{SOURCE_DATE_EPOCH})
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not whole seconds since 1970: '${epoch}'")
  endif()
elseif(commit_time)
  set(epoch ${commit_time})
else()
  set(epoch 315532800)
  message(WARNING "${SOURCE_DIR} is not a git checkout and SOURCE_DATE_EPOCH is not set: "
                  "the data carries the time 1980-01-01")
endif()

function(write_if_changed file content)
  if(EXISTS ${file})
    file(READ ${file} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${file} "${content}")
endfunction()
write_if_changed(${OUTPUT_DIR}/source-date-epoch "${epoch}\n")
write_if_changed(${OUTPUT_DIR}/source-commit "${commit}\n")
