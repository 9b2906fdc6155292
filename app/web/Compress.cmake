# Writes NAME.br and NAME.gz beside each text-like file of a finished page folder and its wasm,
# for the web root to send to a browser that takes them (velmora-server picks the form from
# Accept-Encoding, and passes over a form older than its file). Run as a script, last, once
# every file of the page is in place:
#   cmake -DROOT=build/web [-DBROTLI=brotli] [-DGZIP=gzip] -P app/web/Compress.cmake
# A form is written again only when its file is newer; one that would be no smaller than its
# file is not written (and an old one goes), so tiny files are sent as they are.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT)
  message(FATAL_ERROR "Compress.cmake: give the page's folder as -DROOT=DIR")
endif()
if(NOT DEFINED BROTLI)
  set(BROTLI brotli)
endif()
if(NOT DEFINED GZIP)
  set(GZIP gzip)
endif()

# Images and fonts (PNG, WOFF2) are compressed already.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${ROOT}
     ${ROOT}/*.html ${ROOT}/*.js ${ROOT}/*.css ${ROOT}/*.wasm ${ROOT}/*.webmanifest ${ROOT}/*.svg
     ${ROOT}/*.json ${ROOT}/*.txt ${ROOT}/*.vms)
foreach(name ${files})
  set(plain ${ROOT}/${name})
  file(SIZE ${plain} plain_size)
  # The tools write to their standard output, so that each form gets a time of its own, after
  # its file's (given a file, they would copy its time, brotli's cut to whole seconds).
  foreach(form "br;${BROTLI};-c;-q;11" "gz;${GZIP};-c;-n;-9")
    list(POP_FRONT form suffix)
    set(compressed ${plain}.${suffix})
    if(EXISTS ${compressed} AND NOT ${plain} IS_NEWER_THAN ${compressed})
      continue()
    endif()
    execute_process(COMMAND ${form} ${plain} OUTPUT_FILE ${compressed}.new RESULT_VARIABLE failed)
    if(failed)
      file(REMOVE ${compressed}.new)
      message(FATAL_ERROR "Compress.cmake: ${form} ${plain} failed: ${failed}")
    endif()
    file(SIZE ${compressed}.new compressed_size)
    if(compressed_size LESS plain_size)
      file(RENAME ${compressed}.new ${compressed})
    else()
      file(REMOVE ${compressed}.new ${compressed})
    endif()
  endforeach()
endforeach()
