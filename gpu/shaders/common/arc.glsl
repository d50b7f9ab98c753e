// Path distance along an arc and the column interval of an arc chord.
