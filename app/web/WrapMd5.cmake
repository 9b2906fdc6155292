# Wraps the npm MD5 library (a script that exports to window, module or define) in a scope
# whose "window" is a private object, and hands its md5 function to the page's module.
file(READ ${SOURCE} text)
file(WRITE ${OUTPUT} "Module['velmoraMd5'] = (function () {\n"
  "  var window = {JS_MD5_NO_NODE_JS: true, JS_MD5_NO_COMMON_JS: true};\n"
  "  var module, define;\n"
  "${text}\n"
  "  return window.md5;\n"
  "})();\n")
