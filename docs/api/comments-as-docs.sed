# Reads the // comments of the public headers as Doxygen documentation:
# the comment that opens a file describes the file, a comment line before a
# declaration documents it, and "// ..." after a member on its line
# documents that member.
1s|^// |/// \\file\n/// |
s#^([[:space:]]*)//( |$)#\1///\2#
s#([;,])([[:space:]]*)// #\1\2///< #
