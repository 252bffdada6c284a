"""The cut of a cluster out of a simulation (ionmbe-prepare), by what it does:

    libraries.py   ParmEd, MDAnalysis, numpy and SciPy, loaded quietly
    inputs.py      the topology, a restart, the system as MDAnalysis selects in it
    trajectory.py  trajectories: their kind, their frames, those cut short
    system.py      the system to cut, of AMBER or of another engine (read by systems/)
    choose.py      the residues of the cut: centre, images, radius or nearest, the tables' limits
    residues.py    the cut's residues: names, bonds to other residues, scaled formal charges
    writers.py     the files of the cluster: the PDB, the AMBER topology and restart, selection.tsv
    ionmbe.py      what ionmbe makes of the cut: its plan for each setting, its first run, the estimate
    settings.py    the selection settings of the cut: the options' or an ionmbe.cfg already there
    cluster.py     one cut, from a frame to a published set
    summary.py     what the command prints of a cut
    frames.py      --frames: a cut from each of several frames of a trajectory

Nothing here decides what ionmbe decides: the net charges, the pairs and
triples and the settings' grammar are read from `ionmbe --plan`.
"""
