"""ionmbe's tools: the commands around the program ionmbe, one module each,
and what they share.

    prepare.py    ionmbe-prepare: cuts a cluster out of an AMBER simulation
    psi4.py       ionmbe-psi4: runs the energy jobs with Psi4
    submit.py     ionmbe-submit: runs them as a Slurm job array
    report/       ionmbe-report: the result as report.json, a page and figures
    jobs.py       ionmbe_jobs.py: the job list, job files, logs, the done rule
    outdata.py    reading the last report of out.data
    program.py    what ionmbe defines: file names, tags, route, cut-offs, elements, log columns
    console.py    refusals, exit statuses, messages, the status line, atomic writes
    version.py    the version of the whole project

The commands are the files of a few lines beside this package (python/ in
the source tree), each calling main() of its module.
"""
