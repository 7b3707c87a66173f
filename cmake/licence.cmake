# The licence's facts, read from LICENSE, for what states them in another form.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT licence MATCHES "^MIT License\n\n(Copyright \\(c\\) ([^\n]+))\n\n(Permission .*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE is not the MIT licence's text under one copyright line")
endif()
set(GALVORENTHIMBRAX_COPYRIGHT "${CMAKE_MATCH_1}")
set(GALVORENTHIMBRAX_COPYRIGHT_HOLDERS "${CMAKE_MATCH_2}")
# Debian's form (a DEP-5 License paragraph): every line indented, an empty one a lone dot.
string(REPLACE "\n\n" "\n.\n" text "${CMAKE_MATCH_3}")
string(REPLACE "\n" "\n " GALVORENTHIMBRAX_EXPAT " ${text}")
