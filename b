trovan-host|4
accept control|0
dsp b0|97
interrupts|28
dpc|0
listed b0|222
timer|126
accept b0|0
