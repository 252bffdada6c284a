"""What ionmbe, the program, defines and its tools take as it stands: the
names of its files, the tags of its energy jobs, the route of a job, its
selection distances, its table of elements and the columns where it reads
the two values of a job's log. The contract test holds each of them
against ionmbe's sources."""
from __future__ import annotations

import re

# ionmbe's three inputs, its job list and its report.
STRUCTURE, TOPOLOGY, COORDINATES = "ionic_min.pdb", "ionic.prmtop", "ionic.inpcrd"
JOB_LIST = "filename.dat"
REPORT = "out.data"
# The whole cluster as one job (ionmbe-psi4 --supersystem): SUPERSYSTEM.log.
SUPERSYSTEM = "supersystem"
# ionmbe's selection distances (angstrom): pairs within 6, a triple's third
# residue within 4 of both.
PAIR_CUTOFF, TRIPLE_CUTOFF = 6.0, 4.0
ROUTE = "#p HF/6-31G* nosymm SCF=tight charge"
# The energy job tags ionmbe writes: one to three monomer tags joined by "-".
# Only these are taken from the job list, so that it cannot name (or make a
# tool write a log to) a file outside the job directory.
TAG = re.compile(r"ion[0-9]{3}(?:-ion[0-9]{3}){0,2}")

# Where ionmbe reads the two values of a log (1-based, inclusive columns).
SCF_TEXT, SCF_FIELD = (2, 9, "SCF Done"), (22, 40)
SELF_TEXT, SELF_FIELD = (2, 27, "Self energy of the charges"), (30, 50)
SCF_RECORD = " SCF Done:  E(RHF) =  "
SELF_RECORD = " Self energy of the charges = "

# The element symbols by atomic number (H at 0).
ELEMENTS = (
    "H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu Zn Ga Ge As "
    "Se Br Kr Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb Te I Xe Cs Ba La Ce Pr Nd Pm Sm Eu Gd "
    "Tb Dy Ho Er Tm Yb Lu Hf Ta W Re Os Ir Pt Au Hg Tl Pb Bi Po At Rn Fr Ra Ac Th Pa U Np Pu Am "
    "Cm Bk Cf Es Fm Md No Lr Rf Db Sg Bh Hs Mt Ds Rg Cn Nh Fl Mc Lv Ts Og"
).split()
