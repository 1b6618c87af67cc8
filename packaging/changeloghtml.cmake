# The Debian changelog as the page "Список изменений" opens: one section per version, its items as
# a list. Usage: cmake -DIN=debian/changelog -DOUT=changelog.html -P changeloghtml.cmake
file(STRINGS ${IN} lines ENCODING UTF-8)

function(qrm_html_escape text out)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(body "")
set(item "")
set(open_list FALSE)
macro(qrm_flush_item)
  if(NOT item STREQUAL "")
    qrm_html_escape("${item}" escaped)
    string(APPEND body "<li>${escaped}</li>\n")
    set(item "")
  endif()
endmacro()

foreach(line IN LISTS lines)
  if(line MATCHES "^[a-z0-9][a-z0-9.+-]* \\(([^)]+)\\)")
    set(version ${CMAKE_MATCH_1})
    qrm_html_escape("${version}" escaped)
    string(APPEND body "<h2>Версия ${escaped}</h2>\n")
  elseif(line MATCHES "^  \\* (.*)$")
    qrm_flush_item()
    if(NOT open_list)
      string(APPEND body "<ul>\n")
      set(open_list TRUE)
    endif()
    set(item "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^    +(.*)$" AND NOT item STREQUAL "")
    string(APPEND item " ${CMAKE_MATCH_1}")
  elseif(line MATCHES "^ -- (.*) <[^>]*>  (.*)$")
    qrm_flush_item()
    if(open_list)
      string(APPEND body "</ul>\n")
      set(open_list FALSE)
    endif()
    qrm_html_escape("${CMAKE_MATCH_2}" date)
    string(APPEND body "<p class=\"date\">${date}</p>\n")
  endif()
endforeach()
qrm_flush_item()
if(open_list)
  string(APPEND body "</ul>\n")
endif()

file(WRITE ${OUT}.tmp "<!DOCTYPE html>
<html lang=\"ru\">
<head>
<meta charset=\"utf-8\">
<title>QRM: список изменений</title>
<style>
body { font-family: sans-serif; max-width: 48em; margin: 2em auto; padding: 0 1em; color: #1f2a40; }
h2 { border-bottom: 1px solid #c3cde0; padding-bottom: 0.2em; }
.date { color: #5a6680; font-size: 90%; }
li { margin: 0.3em 0; }
</style>
</head>
<body>
<h1>Fitwell, Ventora, qrmtool: список изменений</h1>
${body}</body>
</html>
")
file(RENAME ${OUT}.tmp ${OUT})
