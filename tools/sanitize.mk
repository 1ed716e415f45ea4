# Makevars for the memory-checked build (`make sanitize`): the package's
# own flags (src/Makevars) stay in force; these add AddressSanitizer and
# UndefinedBehaviorSanitizer, make every undefined-behaviour report fatal,
# and keep frames for readable traces.  ROVIMAL_NARROW builds the
# two-lane distance screen alone, so that the suite also runs the path a
# CPU without AVX2 takes (the plain build takes the four-lane one where
# the CPU has it).
# Also used for the test fixture, which R CMD SHLIB builds with the same
# user Makevars.
SAN = -fsanitize=address,undefined,float-cast-overflow \
      -fno-sanitize-recover=all -fno-omit-frame-pointer
CFLAGS = -g -O1 $(SAN)
CXXFLAGS = -g -O1 $(SAN)
CXX17FLAGS = -g -O1 $(SAN) -DROVIMAL_NARROW
LDFLAGS = $(SAN)
