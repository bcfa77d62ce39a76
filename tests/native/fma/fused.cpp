// Compiled with contraction allowed for an FMA target: the check above must
// find the fused multiply-add this makes.
double fused(double a, double b, double c) { return a * b + c; }
