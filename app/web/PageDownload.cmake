# Writes the page (index.html) into a finished page folder with the sizes of the files its
# loading screen counts written in (@VELMORA_PAGE_DOWNLOAD@: "NAME BYTES ..."), so that the
# first visit's progress is a share of known bytes. Run as a script once those files are in
# place:
#   cmake -DROOT=build/web -DTEMPLATE=app/web/index.html -P app/web/PageDownload.cmake
cmake_minimum_required(VERSION 3.25)

# What the page waits for before the first frame, besides itself, its script and its style.
set(download_files velmora.wasm velmora.js fonts/DejaVuSans.woff2 fonts/DejaVuSans-Bold.woff2)

if(NOT DEFINED ROOT OR NOT DEFINED TEMPLATE)
  message(FATAL_ERROR "PageDownload.cmake: give -DROOT=DIR and -DTEMPLATE=FILE")
endif()
set(VELMORA_PAGE_DOWNLOAD "")
foreach(name ${download_files})
  if(NOT EXISTS ${ROOT}/${name})
    message(FATAL_ERROR "PageDownload.cmake: ${ROOT}/${name} is missing")
  endif()
  file(SIZE ${ROOT}/${name} size)
  string(APPEND VELMORA_PAGE_DOWNLOAD " ${name} ${size}")
endforeach()
string(STRIP "${VELMORA_PAGE_DOWNLOAD}" VELMORA_PAGE_DOWNLOAD)
configure_file(${TEMPLATE} ${ROOT}/index.html @ONLY)
