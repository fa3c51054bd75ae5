"""A first look at qel."""
import qel

print("qel", getattr(qel, "__version__", "(in development)"))
print("names:", ", ".join(n for n in dir(qel) if not n.startswith("_")) or "(none yet)")
