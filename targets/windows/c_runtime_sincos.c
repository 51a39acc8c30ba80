/* GCC merges sin(x) and cos(x) of one argument into a single sincos call.
   The C runtime has no sincos and MinGW's own computes in x87 registers, so
   this one takes both values from the C runtime's sin and cos, as the two
   calls would have. Built with -fno-builtin so that it is not merged itself. */
double sin(double);
double cos(double);
void sincos(double x, double* s, double* c);

void sincos(double x, double* s, double* c)
{
    *s = sin(x);
    *c = cos(x);
}
