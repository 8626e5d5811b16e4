function [rho] = grid(varargin)
%GRID  The distances [mm] that a run walks for a grid, as a column.
%   rho = nlayered.grid(end_mm, start_mm, step_mm)
%
%   In input.dat's order: end, start, step. Distance k is k*step + start in
%   extended precision, for k = 0 up to (end - start)/step rounded half to
%   even; the column holds them rounded to double. An empty column when the
%   grid is empty (end below start with a positive step); nlayered:refused
%   with the run's message for a grid the run refuses, nlayered:badInput for
%   an argument that is not a single finite number.
%
%   rho = nlayered.grid(end_mm, start_mm, step_mm, 'extended', true) gives
%   the struct of rho.hi and rho.lo whose sum is each distance exactly: what
%   nlayered.reflectance and nlayered.write_reflectance take to reproduce a
%   run's file byte for byte.
%
%   See also nlayered.read_input, nlayered.reflectance.
rho = nlayered_mex('grid', varargin{:});
end
