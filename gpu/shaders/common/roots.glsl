// Stable quadratic roots and the ray tests built on them.
