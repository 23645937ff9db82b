// The shared library is the sum of the static libraries that the folders declare; this unit only gives it a source.
