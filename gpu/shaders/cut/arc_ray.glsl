// A ray against the swept arc.
