/* The least any run of `memlab simulate` has to do as a process, with none
 * of the simulation: start, load the device plug-in (which brings in the
 * two host libraries it links against), look up its export, and write as
 * many bytes of CSV rows as the run writes. Its whole-process time is
 * a floor under memlab's: sim_bench sets it against each peer run's time.
 *
 *   floor_run PLUGIN OUT.csv ROWS
 */
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: floor_run PLUGIN OUT.csv ROWS\n");
        return 2;
    }
    char* end = NULL;
    const long rows = strtol(argv[3], &end, 10);
    if (*argv[3] == '\0' || *end != '\0' || rows < 1 || rows > 100000000) {
        fprintf(stderr, "floor_run: ROWS must be a whole number from 1 to 1e8, not \"%s\"\n", argv[3]);
        return 2;
    }
    void* plugin = dlopen(argv[1], RTLD_LAZY | RTLD_LOCAL);
    if (!plugin || !dlsym(plugin, "mexFunction")) {
        fprintf(stderr, "floor_run: %s\n", dlerror());
        return 1;
    }
    FILE* out = fopen(argv[2], "w");
    if (!out) {
        fprintf(stderr, "floor_run: %s: %s\n", argv[2], strerror(errno));
        return 1;
    }
    /* The bytes alone: a row as long as a typical one of the run's (ten
     * numbers, shortest round-trip form), written `rows` times. Formatting
     * the numbers only adds. */
    static const char row[] = "0.985,-0.09410831331851491,0,-7.343938413514074e-06,-0.09410831331851491,"
                              "12814.420260618686,2.00350927005114e-09,0.640841732213222,12814.420260618686,0\n";
    fputs("time,p_v,n_v,i,v,M_out,w,F,M,event\n", out);
    for (long k = 0; k < rows; ++k) fwrite(row, 1, sizeof row - 1, out);
    if (fclose(out) != 0) {
        fprintf(stderr, "floor_run: %s: %s\n", argv[2], strerror(errno));
        return 1;
    }
    return 0;
}
