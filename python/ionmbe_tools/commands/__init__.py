"""The commands of the tools that run the jobs, one module each, thin:
the command line, then the work of the modules below, through
console.run_main. ionmbe-prepare and ionmbe-report have theirs in their
own modules (prepare.py, report/)."""
