void b(){}
