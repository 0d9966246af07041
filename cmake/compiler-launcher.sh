#!/bin/sh
# Compiler launcher: ccache for ordinary compiles, the plain compiler for precompiled headers
# (ccache's restore of a .gch and its dependency file is not reliable).
case " $* " in
  *" c++-header "*) exec "$@" ;;
esac
exec ccache "$@"
