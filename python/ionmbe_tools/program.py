"""What ionmbe, the program, defines and its tools take as it stands: the
names of its files, the tags of its energy jobs, the route of a job, its
table of elements, the columns where it reads the two values of a job's
log, and the formal charge of columns 79-80 that ionmbe-prepare writes.
Its settings, net charges and selection are ionmbe's to decide: the tools
read them from its plan. The contract test holds these to what ionmbe
does."""
from __future__ import annotations

import re

# ionmbe's three inputs, its job list and its report.
STRUCTURE, TOPOLOGY, COORDINATES = "ionic_min.pdb", "ionic.prmtop", "ionic.inpcrd"
JOB_LIST = "filename.dat"
# The input fingerprint ionmbe writes before any job file, and the settings
# file that joins the inputs when there is one.
FINGERPRINT, SETTINGS = "fingerprint.dat", "ionmbe.cfg"
REPORT = "out.data"
# The whole cluster as one job (ionmbe-psi4 --supersystem): SUPERSYSTEM.log.
SUPERSYSTEM = "supersystem"
ROUTE = "#p HF/6-31G* nosymm SCF=tight charge"
# The energy job tags ionmbe writes: one to four monomer tags joined by "-".
# Only these are taken from the job list, so that it cannot name (or make a
# tool write a log to) a file outside the job directory.
TAG = re.compile(r"ion[0-9]{3}(?:-ion[0-9]{3}){0,3}")

# Where ionmbe reads the two values of a log (1-based, inclusive columns).
SCF_TEXT, SCF_FIELD = (2, 9, "SCF Done"), (22, 40)
SELF_TEXT, SELF_FIELD = (2, 27, "Self energy of the charges"), (30, 50)
SCF_RECORD = " SCF Done:  E(RHF) =  "
SELF_RECORD = " Self energy of the charges = "
# The record of the input fingerprint in a log: the text in columns 2 to
# 19, the value after it with its blanks trimmed; the last such record counts.
FINGERPRINT_TEXT = (2, 19, "Input fingerprint:")
FINGERPRINT_RECORD = " Input fingerprint: "
# How the first line of a log that a tool of ionmbe wrote begins: such a
# log must end with its fingerprint record.
TOOLS_BANNER = " This file was produced by ionmbe"

# The element symbols by atomic number (H at 0).
ELEMENTS = (
    "H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu Zn Ga Ge As "
    "Se Br Kr Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb Te I Xe Cs Ba La Ce Pr Nd Pm Sm Eu Gd "
    "Tb Dy Ho Er Tm Yb Lu Hf Ta W Re Os Ir Pt Au Hg Tl Pb Bi Po At Rn Fr Ra Ac Th Pa U Np Pu Am "
    "Cm Bk Cf Es Fm Md No Lr Rf Db Sg Bh Hs Mt Ds Rg Cn Nh Fl Mc Lv Ts Og"
).split()


# ---------------------------------------------------------------- net charges
#
# The net charges are ionmbe's: the tools read them from its plan. What
# ionmbe-prepare needs to write its structure file: the tolerance within
# which ionmbe takes a sum of charges as whole (by which --charge-scale
# decides which residues it states a charge for; the contract test holds it
# to ionmbe's plan) and the formal charge of columns 79-80.

# A residue's topology charges (in e) may sum to a whole number within this.
WHOLE_CHARGE_TOLERANCE = 0.05
# The formal charge of an ATOM record (1-based, inclusive columns).
FORMAL_CHARGE_COLUMNS = (79, 80)


def formal_charge_field(charge: int) -> str:
    """Columns 79-80 stating a formal charge, PDB style: "2+", "1-"."""
    if not -9 <= charge <= 9:
        raise ValueError(f"a formal charge of columns 79-80 has one digit, not {charge:+d}")
    return f"{abs(charge)}{'-' if charge < 0 else '+'}"
