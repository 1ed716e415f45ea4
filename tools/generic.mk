# Makevars for the generic build (`make test-generic`): the lanes that
# CPUs other than x86 get (ROVIMAL_GENERIC: neither SSE2's comparisons nor
# the AVX2 copy), and the neighbour index asked from the first point on
# (ROVIMAL_SCAN_BELOW=1), so that every small case of the suite goes
# through the grid as well as through the scans.
CXX17FLAGS = -g -O2 -DROVIMAL_GENERIC -DROVIMAL_SCAN_BELOW=1
