#!/usr/bin/env python3
# make-golden.py BUILD_DIR
#
# Writes every case of golden/ anew: the command, the input, and the
# expected standard output, standard error and exit status.  Expected
# reports come from BUILD_DIR/tests/jackref (the plain reference
# computation of reference.h), never from jackstat itself; expected
# messages and the usage text are written out here from the documented
# message formats.  See golden/NOTES.
import os, subprocess, shutil, sys
HERE=os.path.dirname(os.path.abspath(__file__))
G=os.path.join(HERE,'golden')
# Cases that need a plain build: gigabytes of reserved address space
# (instant there, minutes under the sanitizers' shadow memory) and a capped
# address space (which the sanitizers' own reservations do not survive).
GL=os.path.join(HERE,'golden-large')
REF=os.path.join(sys.argv[1],'tests','jackref')
for top in (G, GL):
    for entry in os.listdir(top) if os.path.isdir(top) else []:
        if os.path.isdir(os.path.join(top,entry)): shutil.rmtree(os.path.join(top,entry))
    os.makedirs(top, exist_ok=True)

W="1 1\n3 3\n2 2\n6 4\n"
# 30 pairs: integer energies with signs, observables of both signs
P30="".join(f"{(i*37)%101-50} {((i*13)%17-8)/4}\n" for i in range(1,31))
P25="".join(P30.splitlines(True)[:25])
P9="".join(P30.splitlines(True)[:9])
CONST="".join(f"{(i*7)%11-3.5} 2.5\n" for i in range(1,13))
ZERO="".join(f"{(i*7)%11-3.5} 0\n" for i in range(1,13))
FORMS=("-1.5e+1 +2.25\r\n0x1.8p3 -0X1P-2\r\n3e0 .5 -7.\r\n"
       "1E1\t  4.5E-1\n+0 -0\r\n12 1\n-2 0x3p0 11 ")
INFNAN="1 2\n3 4\n5 nan\n7 8\n9 inf\n11 12\n"
USAGE='''Usage: %s  [options] <file>
       -j  : No. jack groups Def. 10
       -n,N: Normalization N of observable               Def. 1.0
       -m,M: Normalization M of fluctuations             Def. N
       -v  : Prints more information on the results line.
       -d  : Give the maximum number of data points read.Def. %d
       -e  : Normalization NE for energy.
       -b  : beta for specific heat.
Computes:
=========
E   = <E>/NE
CV  = beta*2*(<E^2>-<E>^2)/NE
O   = <|O|>/N
CHI = (<O^2>-<|O|>^2)*M
BC  = <O^4>/<O^2>^2  = cumulant
BCD = (<O^2><O^4 E>+<O^4>(<O^2><E>-2*<O^2 E>))/(<O^2>^3*NE)=d/d beta BC 
LO  = (<E>-<O   E>/<O  >)/NE = log of |O|
LOD = (<E>-<O^2 E>/<O^2>)/NE = log of  O^2
EC  = <E^4>/<E^2>^2 = Energy cumulant
Example:
--------
If O=M/N then in order to obtain chi_M you should use -m N
If O=M                                                -n N
-----------------------------------------------------------------------
Data is in two columns in <file> or stdin, total energy and observable.
'''   # the 25 documented lines, verbatim
def usage(prog='jackstat'):
    return USAGE.replace('%s',prog,1).replace('%d','100000',1)+"\n"

def ref(data, jack=10, n=1, m=1, ne=1, beta=1, maxdat=100000, v=0):
    r=subprocess.run([REF,str(jack),str(n),str(m),str(ne),str(beta),str(maxdat),str(v)],
                     input=data.encode(),capture_output=True,check=True)
    return r.stdout.decode()

def case(name, cmd, stdout='', stderr='', status=0, stdin=None, files=None, top=G):
    d=os.path.join(top,name); os.makedirs(d)
    open(os.path.join(d,'cmd'),'w').write(cmd+"\n")
    if stdin is not None: open(os.path.join(d,'stdin'),'w').write(stdin)
    if stdout: open(os.path.join(d,'stdout'),'w').write(stdout)
    if stderr: open(os.path.join(d,'stderr'),'w').write(stderr)
    if status: open(os.path.join(d,'status'),'w').write(f"{status}\n")
    for fn,txt in (files or {}).items(): open(os.path.join(d,fn),'w').write(txt)

J='"$BIN"/jackstat'
def bw(ndat,jack,binw=0): return f"jackstat: Only ndat= {ndat} data read. JACK= {jack}, binw=ndat/JACK= {binw}\n"
def le(msg,prog='jackstat'): return f"{prog}: {msg} Exiting....\n"

# worked example
case('worked-example', J+' -j 2 data', ref(W,jack=2), files={'data':W})
case('worked-example-beta2', J+' -j 2 -b 2', ref(W,jack=2,beta=2), stdin=W)
case('worked-example-verbose', J+' -j 2 -v', ref(W,jack=2,v=1), stdin=W)
case('pipe-input', 'cat data | '+J+' -j 2 -v', ref(W,jack=2,v=1), files={'data':W})
# defaults and normalizations
case('defaults', J, ref(P30), stdin=P30)
case('norm-n4', J+' -n 4 -v', ref(P30,n=4,m=4,v=1), stdin=P30)
case('norm-m-before-n', J+' -m 2 -n 4', ref(P30,n=4,m=2), stdin=P30)
case('norm-m-zero', J+' -m 0 -n 3 -e 2 -b 0.5', ref(P30,n=3,m=3,ne=2,beta=0.5), stdin=P30)
case('norm-negative', J+' -n -2 -e -3 -b 0.44 -j 5', ref(P30,jack=5,n=-2,m=-2,ne=-3,beta=0.44), stdin=P30)
case('norm-n-word', J+' -n x -j 3', ref(P30,jack=3,n=0,m=0), stdin=P30)
case('norm-m-nan', J+' -M nan -N 2 -j 3', ref(P30,jack=3,n=2,m='nan'), stdin=P30)
# maxdat
case('maxdat-above', J+' -d 31 -v', ref(P30,v=1), stdin=P30)
case('maxdat-at', J+' -d 30 -v', ref(P30,maxdat=30,v=1), "jackstat: Only 30 data read. Use -d option for more.\n", stdin=P30)
case('maxdat-below', J+' -d 25 -v', ref(P30,maxdat=25,v=1), "jackstat: Only 25 data read. Use -d option for more.\n", stdin=P30)
case('maxdat-exponent', J+' -d 1e6', '', "jackstat: Only 1 data read. Use -d option for more.\n"+bw(1,10), 1, stdin=P30)
case('maxdat-huge', J+' -d 2147483647 -j 2 -v', ref(W,jack=2,v=1), stdin=W, top=GL)
# group counts
case('jack10-25pairs', J+' -v', ref(P25,v=1), stdin=P25)
case('jack1', J+' -j 1 -v', ref(P30,jack=1,v=1), stdin=P30)
case('jack-equals-ndat', J+' -j 30 -v', ref(P30,jack=30,v=1), stdin=P30)
# special observables and number forms
case('constant-observable', J+' -j 4', ref(CONST,jack=4), stdin=CONST)
case('zero-observable', J+' -j 4', ref(ZERO,jack=4), stdin=ZERO)
case('number-forms', J+' -j 3 -v', ref(FORMS,jack=3,v=1), stdin=FORMS)
case('inf-nan', J+' -j 3', ref(INFNAN,jack=3), stdin=INFNAN)
# options
case('options-clustered', J+' -vj2 data', ref(W,jack=2,v=1), files={'data':W})
case('options-attached', J+' -j2.5 -b2 data', ref(W,jack=2,beta=2), files={'data':W})
case('options-after-operand', J+' data -j 2 -v', ref(W,jack=2,v=1), files={'data':W})
case('options-double-dash', J+' -j 2 -- data', ref(W,jack=2), files={'data':W})
case('options-double-dash-operands', J+' data -- -j 2', '', le('Supply only one data file'), 1, files={'data':W})
# failures of start-up
case('usage-h', J+' -d 500 -h -j 0', '', usage(), 1, stdin=W)
case('usage-question', J+" '-?'", '', usage(), 1, stdin=W)
case('usage-unknown', 'exec -a jackstat '+J+' -v -x', '', "jackstat: invalid option -- 'x'\n"+usage(), 1, stdin=W)
case('usage-missing-argument', 'exec -a jackstat '+J+' -v -j', '', "jackstat: option requires an argument -- 'j'\n"+usage(), 1, stdin=W)
case('open-fails', J+' missing', '', le('Could not open data file'), 1, stdin=W)
case('open-dash', J+' -j 2 -', '', le('Could not open data file'), 1, stdin=W)
case('two-operands', J+' data data', '', le('Supply only one data file'), 1, files={'data':W})
case('binwidth-empty', J, '', bw(0,10), 1, stdin='')
case('binwidth-nine', J, '', bw(9,10), 1, stdin=P9)
# mended: JACK below 1, huge JACK, reading that stops early, read and write errors, prog
case('jack-below-one', 'for j in 0 x -5 -v; do '+J+' -j "$j" -v data; echo "status $?"; done',
     "status 1\n"*4, le('JACK must be at least 1')*4, files={'data':W})
case('jack-below-one-before-reading', J+' -j 0', '', le('JACK must be at least 1'), 1, stdin='not read\n')
case('jack-huge', 'for j in 2000000000 2147483647 99999999999; do '+J+' -j "$j" data; echo "status $?"; done',
     "status 1\n"*3, bw(4,2000000000)+bw(4,2147483647)+bw(4,2147483647), files={'data':W}, top=GL)
KALVO="Kalvo run-time error...\nallocation failure in dvector()\n...now exiting to system...\n"
case('alloc-fails', 'ulimit -v 1000000; for a in "-d 1000000000" "-j 1000000000"; do '+J+' $a data; echo "status $?"; done',
     "status 1\n"*2, KALVO*2, files={'data':W}, top=GL)
case('stop-at-word', J+' -v', ref(P30,v=1), "jackstat: Reading stopped after 30 data at an item that is not a number.\n",
     stdin=P30+"end 1 2\n3 4\n")
case('stop-at-header', J, '', "jackstat: Reading stopped after 0 data at an item that is not a number.\n"+bw(0,10), 1,
     stdin="# E O\n"+P30)
case('stop-at-comma', J+' -j 1', '', "jackstat: Reading stopped after 0 data at an item that is not a number.\n"+bw(0,1), 1,
     stdin="1.0,2.0\n3.0,4.0\n")
case('stop-unpaired', J+' -v', ref(P30,v=1), "jackstat: Reading stopped after 30 data: the last number has no partner.\n",
     stdin=P30+"17\n\n")
case('read-error', 'mkdir sub; '+J+' -j 1 sub; echo "status $?"; '+J+' -j 1 < sub', "status 1\n", le('Could not read data file')*2, 1)
case('write-fails', J+' -j 2 data >/dev/full', '', le('Could not write the report'), 1, files={'data':W})
case('argv0-empty', "exec -a '' "+J+' -j 0', '', le('JACK must be at least 1'), 1)
case('argv0-path', 'exec -a /usr/local/bin/js '+J+' missing', '', le('Could not open data file','js'), 1)
case('argv0-long', 'exec -a "/opt/$(printf "%0250d" 0)" '+J+' missing', '', le('Could not open data file','0'*199), 1)
