/* Placeholder until the sample lands. */
#include <stdio.h>
int main(void) { puts("trovan-sample"); return 0; }
