# Outside bytes become a JSON value tree only through korbel_basis::json::lesen (src/basis/json/baum.hpp), which
# bounds the nesting before nlohmann builds the tree. This check fails, naming each place, when any other source
# calls one of nlohmann's readers itself. Tests may (they read what the program wrote).
#   cmake -DQUELLEN=<checkout> -P json_lesen_pruefen.cmake
if(NOT QUELLEN)
  message(FATAL_ERROR "QUELLEN (the checkout) is not set")
endif()
file(GLOB_RECURSE dateien "${QUELLEN}/src/*.cpp" "${QUELLEN}/src/*.hpp" "${QUELLEN}/fuzz/*.cpp" "${QUELLEN}/bench/*.cpp"
     "${QUELLEN}/bench/*.hpp")
# nlohmann's readers, whatever the type is called at the call site (json, Json, ordered_json, an alias).
set(leser "::(parse|accept|sax_parse|from_msgpack|from_cbor|from_bson|from_ubjson|from_bjdata)[ \t]*\\(")
# Member functions of our own that share a reader's name.
set(eigene "AssistTask::parse\\(")
set(funde "")
foreach(datei IN LISTS dateien)
  if(datei MATCHES "_test\\.cpp$" OR datei MATCHES "/src/basis/json/baum\\.cpp$")
    continue()
  endif()
  file(STRINGS "${datei}" zeilen REGEX "${leser}")
  foreach(zeile IN LISTS zeilen)
    if(NOT zeile MATCHES "${eigene}")
      file(RELATIVE_PATH weg "${QUELLEN}" "${datei}")
      string(STRIP "${zeile}" zeile)
      string(APPEND funde "\n  ${weg}: ${zeile}")
    endif()
  endforeach()
endforeach()
if(funde)
  message(FATAL_ERROR "JSON aus Text nur über korbel_basis::json::lesen (basis/json/baum.hpp), nicht direkt:${funde}")
endif()
