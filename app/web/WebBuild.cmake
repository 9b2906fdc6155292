# The browser build, included by the root CMakeLists.txt under the Emscripten toolchain. It
# builds the engine's layers with the web platform services in place of the native ones, the
# web backend, the game, and the page: build/web/ (or VELMORA_WEB_OUTPUT) receives index.html
# with its script and style (page.js, page.css), the manifest and icon, velmora.js and velmora.wasm (the assets inside), the fonts
# (cut to the characters the game draws, as WOFF2), a copy of the assets for the pages the game links to, the service worker for
# offline play, and a brotli and a gzip form beside each text-like file and the wasm.
set(VELMORA_WEB_OUTPUT "${VELMORA_SOURCE_ROOT}/build/web" CACHE PATH "Where the page is put together")
set(VELMORA_ASSETS_DIR /assets)  # inside the module's file system
set(VELMORA_FONT_DIR /usr/share/fonts/truetype/dejavu CACHE PATH "The shipped face (DejaVu Sans)")
# Debian's python3, which holds python3-fonttools, rather than another one on the PATH.
find_program(VELMORA_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
find_program(VELMORA_BROTLI brotli REQUIRED)
find_program(VELMORA_GZIP gzip REQUIRED)
# The characters the page's fonts keep: the game's own texts are ASCII, and players' nicknames
# are most often written in a Latin script, so Basic Latin, Latin-1 Supplement (the Western
# European accents, the no-break space), Latin Extended-A (Central European, Baltic, Turkish
# letters), the general punctuation (dashes, curly quotes, the ellipsis, the bullet), the euro
# sign and the replacement character. Anything else is drawn in the browser's own faces: the
# canvas's font list ends with a generic family.
set(VELMORA_FONT_UNICODES "U+0020-007E,U+00A0-00FF,U+0100-017F,U+2010-2027,U+2030-203A,U+20AC,U+2122,U+FFFD"
    CACHE STRING "The code points kept in the page's fonts")
set(VELMORA_NODE_MODULES "${VELMORA_SOURCE_ROOT}/node_modules" CACHE PATH "npm ci's folder")

# rapidjson is headers only; its folder goes to the compiler on its own (never the host's
# whole include directory), as a system folder so that its warnings stay its own. The engine's
# include variable names an empty folder.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/include ${CMAKE_BINARY_DIR}/system-include)
file(CREATE_LINK /usr/include/rapidjson ${CMAKE_BINARY_DIR}/system-include/rapidjson SYMBOLIC)
set(RAPIDJSON_INCLUDE_DIR ${CMAKE_BINARY_DIR}/include CACHE PATH "rapidjson for the browser build" FORCE)
add_compile_options(-isystem ${CMAKE_BINARY_DIR}/system-include)
# rapidjson's iterators declare == and != the pre-C++20 way; clang (not gcc) warns at every loop.
add_compile_options(-Wno-ambiguous-reversed-operator)

# The standard library reports some errors (the file system's, allocation) by exceptions.
add_compile_options(-fexceptions)
add_link_options(-fexceptions)

set(VELMORA_PLATFORM_SERVICES velmora_engine_platform_web)
add_subdirectory(${VELMORA_SOURCE_ROOT}/engine ${CMAKE_BINARY_DIR}/engine)

# Settings as on the desktop, over files that live in the page's local storage; the HTTP
# client on fetch; the credential store in local storage.
file(GLOB web_platform_sources CONFIGURE_DEPENDS ${VELMORA_SOURCE_ROOT}/engine/platform/web/*.cpp)
add_library(velmora_engine_platform_web STATIC ${VELMORA_SOURCE_ROOT}/engine/platform/Settings.cpp
            ${web_platform_sources})
target_include_directories(velmora_engine_platform_web PUBLIC ${VELMORA_SOURCE_ROOT} ${RAPIDJSON_INCLUDE_DIR})
target_link_libraries(velmora_engine_platform_web PUBLIC velmora_engine_platform)

file(GLOB web_backend_sources CONFIGURE_DEPENDS ${VELMORA_SOURCE_ROOT}/engine/backend/web/*.cpp)
add_library(velmora_engine_web STATIC ${web_backend_sources})
target_link_libraries(velmora_engine_web PUBLIC velmora_engine_ui)

# The envelope as on the desktop, with the digest from the page's MD5 library instead of OpenSSL.
add_subdirectory(${VELMORA_SOURCE_ROOT}/net ${CMAKE_BINARY_DIR}/net)

add_subdirectory(${VELMORA_SOURCE_ROOT}/game ${CMAKE_BINARY_DIR}/game)

add_subdirectory(${VELMORA_SOURCE_ROOT}/scenes ${CMAKE_BINARY_DIR}/scenes)

# The MD5 library from the npm registry, bundled into the page's script in a scope of its own
# so that it neither sees nor sets the page's module globals.
set(md5_source ${VELMORA_NODE_MODULES}/js-md5/src/md5.js)
if(NOT EXISTS ${md5_source})
  message(FATAL_ERROR "${md5_source} is missing: run `npm ci` at the top of the tree first")
endif()
set(md5_prejs ${CMAKE_BINARY_DIR}/md5-prejs.js)
add_custom_command(OUTPUT ${md5_prejs}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${md5_source} -DOUTPUT=${md5_prejs} -P ${CMAKE_CURRENT_LIST_DIR}/WrapMd5.cmake
  DEPENDS ${md5_source} ${CMAKE_CURRENT_LIST_DIR}/WrapMd5.cmake VERBATIM)
add_custom_target(velmora_md5_prejs DEPENDS ${md5_prejs})

set(js_libraries ${VELMORA_SOURCE_ROOT}/engine/backend/web/library_canvas.js
                 ${VELMORA_SOURCE_ROOT}/engine/platform/web/library_page.js)
file(GLOB_RECURSE web_assets CONFIGURE_DEPENDS ${VELMORA_SOURCE_ROOT}/assets/creator/* ${VELMORA_SOURCE_ROOT}/assets/res/*)
add_executable(velmora ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${VELMORA_SOURCE_ROOT}/app/GameApplication.cpp)
# The shared code is held to gcc's warnings by the native CI build; clang, which compiles this
# build, warns about more. The browser's own code is held to clang's.
foreach(web_target velmora velmora_engine_web velmora_engine_platform_web)
  target_compile_options(${web_target} PRIVATE -Werror)
endforeach()
add_dependencies(velmora velmora_md5_prejs)
target_link_libraries(velmora PRIVATE velmora_scenes velmora_engine_web velmora_engine_startup
                      velmora_engine_automation velmora_engine_platform_web)
set_target_properties(velmora PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VELMORA_WEB_OUTPUT} SUFFIX ".js"
                      LINK_DEPENDS "${js_libraries};${md5_prejs};${web_assets}")
target_link_options(velmora PRIVATE
  -sENVIRONMENT=web
  -sASYNCIFY=1            # a script's waits and the simulated clock's hold hand the thread back
  -sASYNCIFY_STACK_SIZE=262144
  -sALLOW_MEMORY_GROWTH=1
  -sINVOKE_RUN=0          # the page starts main once the fonts and the script are there
  -sEXIT_RUNTIME=0
  "-sEXPORTED_RUNTIME_METHODS=['callMain','FS']"
  "SHELL:--js-library ${VELMORA_SOURCE_ROOT}/engine/backend/web/library_canvas.js"
  "SHELL:--js-library ${VELMORA_SOURCE_ROOT}/engine/platform/web/library_page.js"
  --pre-js ${md5_prejs}
  "SHELL:--embed-file ${VELMORA_SOURCE_ROOT}/assets/creator@/assets/creator"
  "SHELL:--embed-file ${VELMORA_SOURCE_ROOT}/assets/res@/assets/res"
  "SHELL:--embed-file ${VELMORA_SOURCE_ROOT}/assets/privacy.html@/assets/privacy.html")

# The page around the module (index.html is written after the module and the fonts, below).
set(page_files page.js page.css manifest.webmanifest icon.svg icon-192.png icon-512.png)
set(page_outputs "")
foreach(name ${page_files})
  add_custom_command(OUTPUT ${VELMORA_WEB_OUTPUT}/${name}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/${name} ${VELMORA_WEB_OUTPUT}/${name}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${name} VERBATIM)
  list(APPEND page_outputs ${VELMORA_WEB_OUTPUT}/${name})
endforeach()
# The faces as WOFF2 subsets (fontTools; WOFF2 needs its brotli module): the whole faces are
# ten times the size. Hinting is dropped too: the canvas draws the text scaled anyway.
foreach(face DejaVuSans DejaVuSans-Bold)
  add_custom_command(OUTPUT ${VELMORA_WEB_OUTPUT}/fonts/${face}.woff2
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VELMORA_WEB_OUTPUT}/fonts
    COMMAND ${VELMORA_DEBIAN_PYTHON} -m fontTools.subset ${VELMORA_FONT_DIR}/${face}.ttf
            --unicodes=${VELMORA_FONT_UNICODES} --flavor=woff2 --no-hinting
            --output-file=${VELMORA_WEB_OUTPUT}/fonts/${face}.woff2
    DEPENDS ${VELMORA_FONT_DIR}/${face}.ttf VERBATIM)
  list(APPEND page_outputs ${VELMORA_WEB_OUTPUT}/fonts/${face}.woff2)
endforeach()
# The page, with the sizes its loading screen counts written in.
add_custom_command(OUTPUT ${VELMORA_WEB_OUTPUT}/index.html
  COMMAND ${CMAKE_COMMAND} -DROOT=${VELMORA_WEB_OUTPUT} -DTEMPLATE=${CMAKE_CURRENT_LIST_DIR}/index.html
          -P ${CMAKE_CURRENT_LIST_DIR}/PageDownload.cmake
  DEPENDS velmora ${VELMORA_WEB_OUTPUT}/fonts/DejaVuSans.woff2 ${VELMORA_WEB_OUTPUT}/fonts/DejaVuSans-Bold.woff2
          ${CMAKE_CURRENT_LIST_DIR}/index.html ${CMAKE_CURRENT_LIST_DIR}/PageDownload.cmake VERBATIM)
list(APPEND page_outputs ${VELMORA_WEB_OUTPUT}/index.html)
foreach(name privacy.html privacy.css)
  add_custom_command(OUTPUT ${VELMORA_WEB_OUTPUT}/assets/${name}
    COMMAND ${CMAKE_COMMAND} -E copy ${VELMORA_SOURCE_ROOT}/assets/${name} ${VELMORA_WEB_OUTPUT}/assets/${name}
    DEPENDS ${VELMORA_SOURCE_ROOT}/assets/${name} VERBATIM)
  list(APPEND page_outputs ${VELMORA_WEB_OUTPUT}/assets/${name})
endforeach()
# The service worker that keeps the page for play without a network, written after the page's
# files with their digests and this build's id in it.
add_custom_command(OUTPUT ${VELMORA_WEB_OUTPUT}/service-worker.js
  COMMAND ${CMAKE_COMMAND} -DROOT=${VELMORA_WEB_OUTPUT} -DTEMPLATE=${CMAKE_CURRENT_LIST_DIR}/service-worker.js
          -P ${CMAKE_CURRENT_LIST_DIR}/ServiceWorker.cmake
  DEPENDS velmora ${page_outputs} ${CMAKE_CURRENT_LIST_DIR}/service-worker.js
          ${CMAKE_CURRENT_LIST_DIR}/ServiceWorker.cmake VERBATIM)
# Last, the compressed forms of whatever changed.
add_custom_target(velmora_page ALL
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${VELMORA_SOURCE_ROOT}/assets/res ${VELMORA_WEB_OUTPUT}/assets/res
  COMMAND ${CMAKE_COMMAND} -DROOT=${VELMORA_WEB_OUTPUT} -DBROTLI=${VELMORA_BROTLI} -DGZIP=${VELMORA_GZIP}
          -P ${CMAKE_CURRENT_LIST_DIR}/Compress.cmake
  DEPENDS ${page_outputs} ${VELMORA_WEB_OUTPUT}/service-worker.js ${CMAKE_CURRENT_LIST_DIR}/Compress.cmake VERBATIM)

# The browser tests (label web): node's test runner drives chromium through puppeteer-core
# against the page in VELMORA_WEB_OUTPUT, served by the native build's velmora-server, with the
# native headless client as the online opponent.
set(VELMORA_NATIVE_BUILD "${VELMORA_SOURCE_ROOT}/build/release" CACHE PATH "The native build the browser tests use")
find_program(VELMORA_NODE node REQUIRED)
enable_testing()
file(GLOB web_tests CONFIGURE_DEPENDS ${VELMORA_SOURCE_ROOT}/tests/web/*.test.mjs)
foreach(web_test ${web_tests})
  get_filename_component(web_test_name ${web_test} NAME_WE)
  add_test(NAME web_${web_test_name} COMMAND ${VELMORA_NODE} --test --test-reporter=spec ${web_test})
  set_tests_properties(web_${web_test_name} PROPERTIES LABELS web TIMEOUT 300 ENVIRONMENT
    "VELMORA_WEB_BUILD=${VELMORA_WEB_OUTPUT};VELMORA_SERVER_BIN=${VELMORA_NATIVE_BUILD}/server/velmora-server;VELMORA_CLIENT_BIN=${VELMORA_NATIVE_BUILD}/app/velmora")
endforeach()
