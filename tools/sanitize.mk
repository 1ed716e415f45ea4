# Makevars for the memory-checked build (`make sanitize`): the package's
# own flags (src/Makevars, among them -ffp-contract=off) stay in force;
# these add AddressSanitizer and UndefinedBehaviorSanitizer, make every
# undefined-behaviour report fatal, and keep frames for readable traces.
# Also used for the test fixture, which R CMD SHLIB builds with the same
# user Makevars.
SAN = -fsanitize=address,undefined,float-cast-overflow \
      -fno-sanitize-recover=all -fno-omit-frame-pointer
CFLAGS = -g -O1 $(SAN)
CXXFLAGS = -g -O1 $(SAN)
CXX17FLAGS = -g -O1 $(SAN)
LDFLAGS = $(SAN)
