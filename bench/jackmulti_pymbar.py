#!/usr/bin/python3
# The peer a user would pick for multiple-histogram reweighting: pymbar
# (Debian's python3-pymbar).  MBAR(u_kn, N_k) with u_k = beta_k*E of the
# pooled pairs, then the expectations of E/NE at every beta'.  Prints the
# time to load, to solve and for the expectations on standard error, and
# "f k f_k" and "E beta' <E>/NE d<E>/NE" lines on standard output.
#
#   bench/jackmulti_pymbar.py NE BETA' ... -- BETA FILE [BETA FILE ...]
import sys
import time

t0 = time.perf_counter()
import numpy as np
import pymbar

args = sys.argv[1:]
cut = args.index("--")
NE = float(args[0])
targets = [float(x) for x in args[1:cut]]
runs = args[cut + 1:]
betas = [float(b) for b in runs[0::2]]
files = runs[1::2]
E = [np.loadtxt(f, usecols=0) for f in files]
N_k = np.array([len(e) for e in E])
En = np.concatenate(E)
t1 = time.perf_counter()
u_kn = np.outer(np.array(betas), En)
mbar = pymbar.MBAR(u_kn, N_k)
t2 = time.perf_counter()
u_new = np.outer(np.array(targets), En)
res = mbar.computeExpectations(En / NE, u_kn=u_new)
t3 = time.perf_counter()
for k, f in enumerate(mbar.f_k):
    print("f", k, repr(float(f)))
for b, a, da in zip(targets, res[0], res[1]):
    print("E", b, repr(float(a)), repr(float(da)))
print("load %.3f s, solve %.3f s, expectations %.3f s, total %.3f s"
      % (t1 - t0, t2 - t1, t3 - t2, t3 - t0), file=sys.stderr)
