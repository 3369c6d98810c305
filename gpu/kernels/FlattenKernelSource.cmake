# Writes OUTPUT: the kernel program INPUT with every quoted include inlined
# (one level, in order), so that OpenCL compiles it as a single source.
file(READ ${INPUT} text)
get_filename_component(dir ${INPUT} DIRECTORY)
string(REGEX MATCHALL "#include \"[^\"]+\"" includes "${text}")
foreach(directive IN LISTS includes)
  string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" name "${directive}")
  file(READ ${dir}/${name} included)
  string(REPLACE "${directive}" "${included}" text "${text}")
endforeach()
file(WRITE ${OUTPUT}.tmp "${text}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
