# Writes the page's service worker into a finished page folder: the template
# (service-worker.js next to this script) with the SHA-256 of each file the page needs offline
# and a build id made from them, so that any change to any of those files is a new build with a
# cache of its own. Run as a script:
#   cmake -DROOT=build/web [-DTEMPLATE=FILE] [-DOUTPUT=FILE] -P app/web/ServiceWorker.cmake
# (OUTPUT defaults to ROOT/service-worker.js). The build runs it after every link of the page.
cmake_minimum_required(VERSION 3.25)

# Everything the installed page loads: the page with its script and style, the module, the fonts, what the browser shows
# of the app (manifest and icons), and the one page the game links to.
set(offline_files index.html page.js page.css velmora.js velmora.wasm manifest.webmanifest icon.svg
    icon-192.png icon-512.png fonts/DejaVuSans.woff2 fonts/DejaVuSans-Bold.woff2 assets/privacy.html
    assets/privacy.css)

if(NOT DEFINED ROOT)
  message(FATAL_ERROR "ServiceWorker.cmake: give the page's folder as -DROOT=DIR")
endif()
if(NOT DEFINED TEMPLATE)
  set(TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/service-worker.js)
endif()
if(NOT DEFINED OUTPUT)
  set(OUTPUT ${ROOT}/service-worker.js)
endif()

set(entries "")
set(all_digests "")
foreach(name ${offline_files})
  if(NOT EXISTS ${ROOT}/${name})
    message(FATAL_ERROR "ServiceWorker.cmake: ${ROOT}/${name} is missing")
  endif()
  file(SHA256 ${ROOT}/${name} digest)
  string(APPEND entries "\n  \"${name}\": \"${digest}\",")
  string(APPEND all_digests "${name} ${digest}\n")
endforeach()
string(REGEX REPLACE ",$" "\n}" entries "${entries}")
set(VELMORA_PAGE_FILES "{${entries}")
string(SHA256 build_digest "${all_digests}")
string(SUBSTRING ${build_digest} 0 16 VELMORA_BUILD_ID)

# An unchanged build leaves the worker's bytes as they were (configure_file writes only a
# change), so the browser sees no update.
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
